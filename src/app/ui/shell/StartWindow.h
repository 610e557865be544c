#pragma once
// The start window: the recent documents that still exist (icon, name and a shortened path,
// most recent first) with the selected one's modification date in a gray bar underneath, and
// buttons to open the selected document, make a new document, open the sample document and
// clear the recent list. A failure to open is presented and the window stays.
// Main thread only.

#include <QFontMetrics>
#include <QStyledItemDelegate>
#include <QWidget>

class QLabel;
class QListView;
class QPushButton;
class QStandardItemModel;

namespace vz {

class VedazazDelegate;

// `path` shortened to `width` in `metrics`: while it has more than two components and is too
// wide, its last component (later the "..." added and one more) gives way to "...", stopping
// at the root, one component and "..."; the home folder then becomes "~".
QString reducePath(const QString& path, const QFontMetrics& metrics, int width);

// Draws a recent document: the document icon, its name in bold and its shortened path in gray.
class FilePathCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class SplashController : public QWidget {
    Q_OBJECT
public:
    enum Role { PathRole = Qt::UserRole + 1, LastModifiedRole, OrderRole };

    explicit SplashController(VedazazDelegate& delegate);
    ~SplashController() override;

    // Rebuilds the list from the recent documents whose files exist.
    void updateRecentDocuments();
    void showAndRaise();

    void openSelectedDocument();
    void newDocument();
    void openDemoFile();
    void clearDocuments();

    QListView* recentTable() const { return recentTable_; }
    QStandardItemModel* recentDocuments() const { return recentDocuments_; }
    // The status bar's two texts: "Last modified:" and the date, both empty without a selection.
    QString statusTitle() const;
    QString statusTitle2() const;
    static QString versionNumber();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void updateStatusBar();

    VedazazDelegate& delegate_;
    QListView* recentTable_;
    QStandardItemModel* recentDocuments_;
    QLabel* statusTitle_;
    QLabel* statusTitle2_;
    QPushButton* openButton_;
};

} // namespace vz
