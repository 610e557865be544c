#pragma once
// The flat gray look the application draws in place of the platform's chrome: the gradient
// title bar and its grip variant, the gradient panel, the titled box, the custom-drawn tab
// views, the translucent rounded panel, the gradient table header, the link-styled button
// and the split view without a visible divider.
//
// Geometry: the bar, the grip, the panel, the box and the translucent panel are drawn with
// the origin at the bottom-left and y upward (widgets/YUpGeometry.h mirrors them into Qt's
// y-down painting); the tab view and the table header are drawn in Qt's own y-down coordinates.
// Gray level v is the colour (v, v, v)/255; "gray" is white 0.5, "light gray" white 2/3.

#include <QColor>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QRectF>
#include <QSplitter>
#include <QString>
#include <QVector>
#include <QWidget>

class QLineEdit;
class QStackedWidget;

namespace vz {

namespace kit {
// Calibrated white level/255.
inline QColor gray(int level) {
    return QColor(level, level, level);
}
} // namespace kit

class GradientBarView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle)

public:
    explicit GradientBarView(QWidget* parent = nullptr);

    QString title() const { return title_; }
    void setTitle(const QString& title);
    QString title2() const { return title2_; }
    void setTitle2(const QString& title);
    QColor titleColor() const { return titleColor_; }
    void setTitleColor(const QColor& color);
    double titleSize() const noexcept { return titleSize_; }
    void setTitleSize(double size);
    int titleAlignment() const noexcept { return titleAlignment_; }
    void setTitleAlignment(int alignment); // 0 centred, 1 right, -1 left; any other: not drawn
    int title2Alignment() const noexcept { return title2Alignment_; }
    void setTitle2Alignment(int alignment);
    int titlePadding() const noexcept { return titlePadding_; }
    void setTitlePadding(int padding);

    // The rectangle (y-down) a title of this bar is drawn in; empty when it is not drawn.
    QRectF titleRect(const QString& text, int alignment) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void paintBar(QPainter& painter);

private:
    QString title_;
    QString title2_;
    QColor titleColor_ = Qt::black;
    double titleSize_ = 13.0;
    int titleAlignment_ = -1;
    int title2Alignment_ = 0;
    int titlePadding_ = 2;
};

// The bar with a grip of three black lines at its right end.
class ResizeView : public GradientBarView {
    Q_OBJECT

public:
    explicit ResizeView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A panel filled with the gradient from gray 0.92 (top) to 0.82 (bottom).
class GrayView : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A rounded box with the gradient and a title tab at its top left.
class GrayBox : public QWidget {
    Q_OBJECT

public:
    explicit GrayBox(const QString& title = {}, QWidget* parent = nullptr);
    QString title() const { return title_; }
    void setTitle(const QString& title);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
};

// A tab view with its own drawing: a rounded box and tabs hanging from its top, standing
// edge to edge. A press in a tab selects it; the pages are the widgets added with addTab.
class GrayTabView : public QWidget {
    Q_OBJECT

public:
    explicit GrayTabView(QWidget* parent = nullptr);

    int addTab(QWidget* page, const QString& label);
    int count() const;
    int currentIndex() const;
    void setCurrentIndex(int index);
    QString tabText(int index) const { return labels_.value(index); }

    long long boxConstant() const noexcept { return boxConstant_; }
    void setBoxConstant(long long flags);
    long long waveStartConstant() const noexcept { return waveStartConstant_; }
    void setWaveStartConstant(long long flags);
    // The tab rectangles of the last drawing, in tab order, before the tab paths are mirrored.
    const QVector<QRectF>& tabRects() const noexcept { return tabRects_; }
    // The corner flags of a tab.
    long long tabFlags(int index) const;
    // The tab rectangles as the next drawing lays them out.
    QVector<QRectF> layoutTabRects() const;
    QFont labelFont() const;

Q_SIGNALS:
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    virtual void tabsChanged();

private:
    void layoutPages();

    QStringList labels_;
    QStackedWidget* pages_;
    QVector<QRectF> tabRects_;
    long long boxConstant_ = 68;
    long long waveStartConstant_ = 97;
};

class GrayTabViewSquare : public GrayTabView {
    Q_OBJECT

public:
    explicit GrayTabViewSquare(QWidget* parent = nullptr);
};

// The square tab view with a search field at its top right, shown while a search delegate is
// set and the first tab is selected. The field sends its text to the delegate's slot named
// by searchFunction.
class GrayTabViewSquareSearch : public GrayTabViewSquare {
    Q_OBJECT

public:
    explicit GrayTabViewSquareSearch(QWidget* parent = nullptr);

    QLineEdit* searchField() const { return searchField_; }
    QString searchFunction() const { return searchFunction_; }
    void setSearchFunction(const QString& name);
    QObject* searchDelegate() const { return searchDelegate_; }
    void setSearchDelegate(QObject* delegate);

protected:
    void paintEvent(QPaintEvent* event) override;
    void tabsChanged() override;

private:
    bool showsSearchField() const;
    void sendSearch();

    QLineEdit* searchField_;
    QString searchFunction_ = QStringLiteral("searchFromTabView:");
    QPointer<QObject> searchDelegate_;
};

// A translucent dark panel with rounded corners (white 0.2, alpha 0.85), outlined in white.
class OpaqueView : public QWidget {
    Q_OBJECT

public:
    explicit OpaqueView(QWidget* parent = nullptr);
    bool expanding() const noexcept { return expanding_; }
    void setExpanding(bool expanding) { expanding_ = expanding; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool expanding_ = false;
};

// A table header whose sections carry the sixteen-row gradient and a black divider on the
// right of every section but the rightmost.
class GradientTableHeaderView : public QHeaderView {
    Q_OBJECT

public:
    explicit GradientTableHeaderView(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

// A button that looks like a link: 12-point system font, underlined, blue.
class HTMLButton : public QPushButton {
    Q_OBJECT

public:
    explicit HTMLButton(const QString& text = {}, QWidget* parent = nullptr);
};

// A split view whose divider has no thickness.
class DebtSplitView : public QSplitter {
    Q_OBJECT

public:
    explicit DebtSplitView(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);
    int dividerThickness() const { return handleWidth(); }
};

} // namespace vz
