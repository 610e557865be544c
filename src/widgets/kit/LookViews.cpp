/*
 * Draws bars, boxes, tabs, panels and table headers with QPainter, and styles a link-like button
 * and a splitter. Some shapes are computed in y-up coordinates and flipped by yUpTransform, while
 * text is drawn y-down, in boxes converted by mirroredRect where needed. The tab view keeps its
 * pages in a QStackedWidget; a page change runs tabsChanged, asks for a repaint and then emits
 * currentChanged. Painting and mouse handling share tabRects_, and the search variant overrides
 * tabsChanged to place its field.
 */
#include "widgets/kit/LookViews.h"

#include <array>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>

#include "model/ColorHelpers.h"
#include "widgets/YUpGeometry.h"

namespace vz {

namespace {

const QColor kGray = QColor::fromRgbF(0.5f, 0.5f, 0.5f);
const QColor kLightGray = QColor::fromRgbF(2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f);

QFont systemFont(double size, bool bold = false) {
    QFont font = QApplication::font();
    font.setPixelSize(qRound(size));
    font.setBold(bold);
    return font;
}

// The gradient of the panels, from gray 0.92 at the top edge to 0.82 at the bottom edge
// (y-down coordinates).
QLinearGradient panelGradient(double height) {
    QLinearGradient gradient(0, 0, 0, height);
    gradient.setColorAt(0, QColor::fromRgbF(0.92f, 0.92f, 0.92f));
    gradient.setColorAt(1, QColor::fromRgbF(0.82f, 0.82f, 0.82f));
    return gradient;
}

} // namespace

// ---- GradientBarView

GradientBarView::GradientBarView(QWidget* parent) : QWidget(parent) {
    // The height stays at the hint's 23 pixels, which paintBar fits exactly: 19 rows, a 1-pixel
    // gray line above and below them, and 1 unpainted pixel at the top and bottom.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize GradientBarView::sizeHint() const {
    return {200, 23};
}

void GradientBarView::setTitle(const QString& title) {
    title_ = title;
    setAccessibleName(title);
    update();
}
void GradientBarView::setTitle2(const QString& title) {
    title2_ = title;
    update();
}
void GradientBarView::setTitleColor(const QColor& color) {
    titleColor_ = color;
    update();
}
void GradientBarView::setTitleSize(double size) {
    titleSize_ = size;
    update();
}
void GradientBarView::setTitleAlignment(int alignment) {
    titleAlignment_ = alignment;
    update();
}
void GradientBarView::setTitle2Alignment(int alignment) {
    title2Alignment_ = alignment;
    update();
}
void GradientBarView::setTitlePadding(int padding) {
    titlePadding_ = padding;
    update();
}

// With a width of 200, text 50 wide and a padding of 10, x is 75 for alignment 0, 140 for 1 and 10
// for -1. An empty text or another alignment gives an empty rectangle, which paintBar skips.
QRectF GradientBarView::titleRect(const QString& text, int alignment) const {
    if (text.isEmpty()) return {};
    const QFontMetricsF metrics(systemFont(titleSize_));
    const double w = metrics.horizontalAdvance(text);
    const double h = metrics.height();
    const double W = width();
    const double H = height();
    double x = 0;
    switch (alignment) {
    case 0:
        x = W / 2 - w / 2;
        break;
    case 1:
        x = W - w - titlePadding_;
        break;
    case -1:
        x = titlePadding_;
        break;
    default:
        return {};
    }
    return mirroredRect(QRectF(x, H / 2 - h / 2, w, h), H);
}

void GradientBarView::paintBar(QPainter& painter) {
    static constexpr std::array<int, 19> rows{253, 253, 253, 253, 253, 254, 254, 254, 255, 244,
                                              236, 238, 240, 241, 242, 243, 244, 245, 247};
    const double W = width();
    const double H = height();
    painter.save();
    painter.setTransform(yUpTransform(H), true);
    painter.fillRect(QRectF(0, 1, W, H - 2), kGray);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Row 0 is the top one: at height 23 it covers y 20 to 21, and row 18 covers y 2 to 3. The
        // gray below stays visible as a frame around the rows.
        painter.fillRect(QRectF(1, H - 3 - static_cast<double>(i), W - 2, 1), kit::gray(rows[i]));
    }
    // Text has to wait until the flip is undone, or its glyphs would come out upside down.
    painter.restore();
    painter.setFont(systemFont(titleSize_));
    painter.setPen(titleColor_);
    for (const auto& [text, alignment] :
         {std::pair{title_, titleAlignment_}, std::pair{title2_, title2Alignment_}}) {
        const QRectF box = titleRect(text, alignment);
        if (!box.isEmpty()) painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    }
}

void GradientBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBar(painter);
}

// ---- ResizeView

ResizeView::ResizeView(QWidget* parent) : GradientBarView(parent) {
    setAccessibleName(QStringLiteral("Resize grip"));
}

void ResizeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBar(painter);
    // At the right end of the bounds (not of the area being repainted).
    const double X = width();
    painter.save();
    painter.setTransform(yUpTransform(height()), true);
    // Three vertical lines, 3 pixels apart. The two rectangles meet at y 12 and form one line from
    // y 6 to 16.
    for (double offset : {7.0, 10.0, 13.0}) {
        painter.fillRect(QRectF(X - offset, 6, 1, 6), Qt::black);
        painter.fillRect(QRectF(X - offset, 12, 1, 4), Qt::black);
    }
    painter.restore();
}

// ---- GrayView

void GrayView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), panelGradient(height()));
}

// ---- GrayBox

GrayBox::GrayBox(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    // The top margin leaves room for the title tab, whose lower edge is h + 10 pixels below the
    // widget's top: 24 for a font height of 14.
    setContentsMargins(10, 24, 10, 10);
    setAccessibleName(title);
}

void GrayBox::setTitle(const QString& title) {
    title_ = title;
    setAccessibleName(title);
    update();
}

void GrayBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double W = width();
    const double H = height();
    const QRectF inset(4, 4, W - 8, H - 8);
    painter.save();
    painter.setTransform(yUpTransform(H), true);
    const QPainterPath outline = bezierPathWithRoundedRect(inset, 8, 85);
    painter.save();
    // The clip keeps its place on the device when the transform is reset. The reset is needed
    // because panelGradient runs downwards from the top and would be upside down in y-up
    // coordinates.
    painter.setClipPath(outline);
    painter.resetTransform();
    painter.fillRect(rect(), panelGradient(H));
    // Ends the clip and brings the y-up transform back; with the clip on, the outer half of the
    // 2-pixel stroke would be cut off.
    painter.restore();
    painter.strokePath(outline, QPen(kGray, 2));
    if (title_.isEmpty()) {
        painter.restore();
        return;
    }
    const QFont font = systemFont(11, true);
    const QFontMetricsF metrics(font);
    const double w = metrics.horizontalAdvance(title_);
    const double h = metrics.height();
    // The tab's top edge comes out at H - 4, level with the top of the box. The text gets 6 pixels
    // on the left and right and 3 above and below.
    const QRectF tab(4, inset.height() - h - 2, w + 12, h + 6);
    const QPainterPath tabPath = bezierPathWithRoundedRect(tab, 8, 65);
    painter.fillPath(tabPath, kGray);
    painter.strokePath(tabPath, QPen(kGray, 2));
    painter.restore();
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(mirroredRect(QRectF(10, tab.y() + 3, w, h), H), Qt::AlignLeft | Qt::AlignTop, title_);
}

// ---- GrayTabView

GrayTabView::GrayTabView(QWidget* parent) : QWidget(parent), pages_(new QStackedWidget(this)) {
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Tabs"));
    connect(pages_, &QStackedWidget::currentChanged, this, [this](int index) {
        tabsChanged();
        update();
        Q_EMIT currentChanged(index);
    });
}

QFont GrayTabView::labelFont() const {
    return systemFont(13, true);
}

int GrayTabView::addTab(QWidget* page, const QString& label) {
    // Labels and pages are matched by index, so both must grow together. The label comes first
    // because adding the first page emits currentChanged, whose handler measures labels_.
    labels_.push_back(label);
    const int index = pages_->addWidget(page);
    layoutPages();
    tabsChanged();
    update();
    return index;
}

int GrayTabView::count() const {
    return pages_->count();
}
int GrayTabView::currentIndex() const {
    return pages_->currentIndex();
}
void GrayTabView::setCurrentIndex(int index) {
    // Out-of-range indexes are ignored, so the arrow keys stop at the first and last tab instead
    // of wrapping.
    if (index >= 0 && index < count()) pages_->setCurrentIndex(index);
}

void GrayTabView::setBoxConstant(long long flags) {
    boxConstant_ = flags;
    update();
}
void GrayTabView::setWaveStartConstant(long long flags) {
    waveStartConstant_ = flags;
    update();
}

long long GrayTabView::tabFlags(int index) const {
    // Tested first, so a single tab gets the start flags and not those of the last tab.
    if (index == 0) return waveStartConstant_;
    if (index == count() - 1) return 73;
    return 105;
}

QVector<QRectF> GrayTabView::layoutTabRects() const {
    QVector<QRectF> rects;
    const QFontMetricsF metrics(labelFont());
    long long offset = 0;
    for (const QString& label : labels_) {
        const double w = metrics.horizontalAdvance(label);
        const double h = metrics.height();
        rects.push_back(QRectF(static_cast<double>(offset) + 9, 4, w + 12, h + 6));
        // The offset loses its fraction at each step. Labels 40.6 and 30 wide start at x 9 and 61,
        // while the first rectangle ends at 61.6, so neighbours can overlap by less than a pixel.
        offset = static_cast<long long>(static_cast<double>(offset) + w + 12);
    }
    return rects;
}

void GrayTabView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = labelFont();
    const double h = QFontMetricsF(font).height();
    tabRects_ = layoutTabRects();
    // Runs from x 9 to W - 9 and from y 8 to H - 12. The tabs are drawn later, over its top edge.
    const QRectF box = QRectF(rect()).adjusted(9, 10, -9, -10).translated(0, -2);
    const QPainterPath outline = bezierPathWithRoundedRect(box, 8, boxConstant_);
    painter.save();
    painter.setClipPath(outline);
    painter.fillRect(rect(), panelGradient(height()));
    painter.restore();
    painter.strokePath(outline, QPen(kGray, 2));
    painter.setFont(font);
    for (int i = 0; i < tabRects_.size(); ++i) {
        const QRectF& T = tabRects_[i];
        const QPainterPath path = bezierPathWithRoundedRect(T, 8, tabFlags(i));
        // A path from y 4 with height 22 comes out from y 8 to 30: the flip also moves the tab 4
        // pixels down, level with the top of the box.
        const QRectF bounds = path.boundingRect();
        // Mirrored top to bottom and displaced: y becomes 3 * by + bh - y.
        const QPainterPath drawn = QTransform(1, 0, 0, -1, 0, 3 * bounds.y() + bounds.height()).map(path);
        painter.fillPath(drawn, i == currentIndex() ? kGray : kLightGray);
        painter.strokePath(drawn, QPen(kGray, 2));
        painter.setPen(Qt::white);
        // The y sum is 10 for any font height, since (h + 6) / 2 - h / 2 is 3.
        painter.drawText(QRectF(T.x() + 6, 4 + (h + 6) / 2 - h / 2 + 3, T.width(), h),
                         Qt::AlignLeft | Qt::AlignTop, labels_[i]);
    }
}

void GrayTabView::mousePressEvent(QMouseEvent* event) {
    // tabRects_ holds the rectangles as they are before drawing moves them 4 pixels down, so the
    // pointer is moved up by as much. Where two tabs overlap by a fraction, the left one wins.
    const QPointF point = event->position() - QPointF(0, 4);
    for (int i = 0; i < tabRects_.size(); ++i) {
        if (tabRects_[i].contains(point)) {
            setCurrentIndex(i);
            update();
            return;
        }
    }
}

void GrayTabView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Left) {
        setCurrentIndex(currentIndex() - 1);
    } else if (event->key() == Qt::Key_Right) {
        setCurrentIndex(currentIndex() + 1);
    } else {
        QWidget::keyPressEvent(event);
    }
}

void GrayTabView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutPages();
    tabsChanged();
}

void GrayTabView::tabsChanged() {
    tabRects_ = layoutTabRects();
}

void GrayTabView::layoutPages() {
    const double h = QFontMetricsF(labelFont()).height();
    const int top = static_cast<int>(h) + 20;
    // At 400 x 300 with a font height of 16 the pages get x 17, y 36 and 366 x 244, which leaves 8
    // pixels to the box at the sides and bottom. The limit of 0 prevents negative sizes in very
    // small widgets.
    pages_->setGeometry(QRect(17, top, std::max(0, width() - 34), std::max(0, height() - top - 20)));
}

GrayTabViewSquare::GrayTabViewSquare(QWidget* parent) : GrayTabView(parent) {
    setBoxConstant(0);
    setWaveStartConstant(96);
}

// ---- GrayTabViewSquareSearch

GrayTabViewSquareSearch::GrayTabViewSquareSearch(QWidget* parent)
    : GrayTabViewSquare(parent), searchField_(new QLineEdit(this)) {
    setBoxConstant(64);
    searchField_->setPlaceholderText(QStringLiteral("Search"));
    searchField_->setAccessibleName(QStringLiteral("Search"));
    searchField_->setClearButtonEnabled(true);
    searchField_->setAttribute(Qt::WA_MacShowFocusRect, false);
    searchField_->resize(150, 22);
    searchField_->hide();
    connect(searchField_, &QLineEdit::textChanged, this, [this] { sendSearch(); });
}

void GrayTabViewSquareSearch::setSearchFunction(const QString& name) {
    searchFunction_ = name;
}

void GrayTabViewSquareSearch::setSearchDelegate(QObject* delegate) {
    searchDelegate_ = delegate;
    tabsChanged();
}

bool GrayTabViewSquareSearch::showsSearchField() const {
    return searchDelegate_ != nullptr && currentIndex() == 0;
}

// The field's place and visibility follow the tabs, the delegate and the size; drawing
// never moves it.
void GrayTabViewSquareSearch::tabsChanged() {
    GrayTabViewSquare::tabsChanged();
    if (searchField_ == nullptr) return;
    // At a width of 400 the 150-pixel field goes from x 241 to 391, flush with the right edge of
    // the box.
    searchField_->move(width() - searchField_->width() - 9, 8);
    searchField_->setVisible(showsSearchField());
    update();
}

void GrayTabViewSquareSearch::paintEvent(QPaintEvent* event) {
    GrayTabViewSquare::paintEvent(event);
    if (showsSearchField()) {
        QPainter painter(this);
        // Covers the box's top right corner. The field is a child widget and paints over this
        // square from y 8 down.
        painter.fillRect(QRectF(width() - 24, 0, 15, 15), kGray);
    }
}

void GrayTabViewSquareSearch::sendSearch() {
    if (!searchDelegate_) return;
    QString slot = searchFunction_;
    // A name such as "find:" loses its colon because invokeMethod wants the bare method name. The
    // delegate needs a slot or invokable method of that name taking one QString; otherwise the
    // call fails and the result is ignored.
    if (slot.endsWith(QLatin1Char(':'))) slot.chop(1);
    QMetaObject::invokeMethod(searchDelegate_, slot.toLatin1().constData(),
                              Q_ARG(QString, searchField_->text()));
}

// ---- OpaqueView

OpaqueView::OpaqueView(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Editor panel"));
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
}

void OpaqueView::paintEvent(QPaintEvent* event) {
    const QColor colour = QColor::fromRgbF(0.2f, 0.2f, 0.2f, 0.85f);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A partial repaint gets a plain fill, as a rounded outline around the dirty rectangle would
    // leave corners and a white line inside the panel. While expanding_ is set, the outline
    // follows the dirty rectangle instead.
    if (!expanding_ && event->rect() != rect()) {
        painter.fillRect(event->rect(), colour);
        return;
    }
    QPainterPath path;
    // The half-pixel inset keeps the 1-pixel line inside the rectangle and centred on its pixels.
    path.addRoundedRect(QRectF(event->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    painter.fillPath(path, colour);
    painter.strokePath(path, QPen(Qt::white, 1));
}

// ---- GradientTableHeaderView

GradientTableHeaderView::GradientTableHeaderView(Qt::Orientation orientation, QWidget* parent)
    : QHeaderView(orientation, parent) {
    // A header view made directly is not clickable by default, and sorting by a click needs it.
    setSectionsClickable(true);
    setHighlightSections(false);
    setMinimumHeight(17);
}

void GradientTableHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    static constexpr std::array<int, 16> rows{233, 228, 223, 216, 210, 202, 194, 186,
                                              178, 170, 163, 156, 150, 144, 140, 102};
    painter->save();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        painter->fillRect(QRect(rect.x(), rect.y() + static_cast<int>(i), rect.width(), 1),
                          kit::gray(rows[i]));
    }
    // A section ending within 2 pixels of the right edge gets no divider: with a viewport 300
    // wide, an end at 297 gets one and an end at 298 does not.
    if (viewport()->width() - 2 > rect.x() + rect.width()) {
        painter->fillRect(QRect(rect.x() + rect.width() - 1, rect.y() - 1, 1, rect.height() + 2), Qt::black);
    }
    QString text;
    if (model()) text = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
    if (isSortIndicatorShown() && sortIndicatorSection() == logicalIndex) {
        text += sortIndicatorOrder() == Qt::AscendingOrder ? QStringLiteral(" \u25B2")
                                                           : QStringLiteral(" \u25BC");
    }
    painter->setPen(Qt::black);
    const QRect textRect = rect.adjusted(4, 0, -4, 0);
    // Elision runs after the arrow was appended, so in a narrow section the arrow is cut first.
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));
    painter->restore();
}

// ---- HTMLButton

HTMLButton::HTMLButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFlat(true);
    QFont font = systemFont(12);
    font.setUnderline(true);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::ButtonText, Qt::blue);
    setPalette(palette);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(text);
}

// ---- DebtSplitView

DebtSplitView::DebtSplitView(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent) {
    // The panes touch, and Qt lets the grab area overlap them by a few pixels so that dragging
    // still works.
    setHandleWidth(0);
    // Dragging stops at a pane's minimum size instead of hiding the pane.
    setChildrenCollapsible(false);
}

} // namespace vz
