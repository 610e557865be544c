/*
 * Hosts a graph in a widget and translates between Qt's top-down coordinates and the graph's y-up
 * ones. Painting hands the view to the graph as its target, and the graph registers hover areas
 * back through addHoverArea. Mouse moves and keys then search that list and report changes through
 * enterArea and exitArea, whose callbacks may request another paint that rebuilds it. The entered
 * point is therefore held as a copy, apart from the list. The free functions at the end render a
 * graph to a PNG or a printer without a view.
 */
#include "widgets/charts/GraphView.h"

#include <algorithm>

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPrinter>

#include "widgets/YUpGeometry.h"

namespace vz {

GraphView::GraphView(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt sends move events only while a button is down, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tr("Graph"));
}

GraphView::~GraphView() = default;

QString GraphView::placeholderText() {
    return QStringLiteral("Nothing to graph");
}

// The hover state is dropped directly, not through exitArea, so the previous graph gets no
// mouseExited.
void GraphView::setDelegate(Graph* graph) {
    removeAllHoverAreas();
    enteredPoint_.reset();
    enteredArea_.reset();
    delegate_ = graph;
    setAccessibleDescription(QString());
    update();
}

QSizeF GraphView::targetSize() const {
    return QSizeF(size());
}

void GraphView::setNeedsDisplay() {
    update();
}

void GraphView::setNeedsDisplayInRect(const QRectF& rect) {
    if (rect.isEmpty()) return;
    // toAlignedRect rounds outward, so pixels the rectangle covers only in part are repainted too.
    update(mirroredRect(rect, height()).toAlignedRect());
}

void GraphView::removeAllHoverAreas() {
    hoverAreas_.clear();
    // The index means nothing once the list is cleared. enteredPoint_ stays, so that trackHover
    // can recognise the point after a redraw.
    enteredArea_.reset();
}

void GraphView::addHoverArea(const QRectF& rect, const GraphPoint& userData) {
    hoverAreas_.push_back({rect, userData});
}

QPointF GraphView::graphLocation(const QPointF& widgetPosition) const {
    return mirroredPoint(widgetPosition, height());
}

void GraphView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (Graph* graph = delegate_.data()) {
        const QRectF bounds(0, 0, width(), height());
        graph->drawInBounds(bounds, mirroredRect(QRectF(event->rect()), height()), painter, this);
        return;
    }
    hoverAreas_.clear(); // the graph is gone: none of its points is hovered any more
    enteredArea_.reset();
    enteredPoint_.reset();
    QFont font = this->font();
    font.setPointSizeF(9);
    const QFontMetricsF metrics(font);
    const QString text = placeholderText();
    const QSizeF textSize(metrics.horizontalAdvance(text), metrics.height());
    // Centres the text: in a view 200 wide, a text 80 wide starts at 100 - 40 = 60.
    const QPointF origin(width() / 2.0 - textSize.width() / 2, height() / 2.0 - textSize.height() / 2);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRectF(origin, textSize), Qt::AlignLeft | Qt::AlignTop, text);
}

// The index must be valid for hoverAreas_. The event points into enteredPoint_, not into the list,
// which the next drawing may clear.
void GraphView::enterArea(std::size_t index, const QPointF& location) {
    enteredArea_ = index;
    enteredPoint_ = hoverAreas_[index].point;
    enteredPoint_->label = enteredPoint_->labelText();
    setAccessibleDescription(enteredPoint_->label);
    if (Graph* graph = delegate_.data()) graph->mouseEntered({location, &*enteredPoint_}, this);
}

void GraphView::exitArea(const QPointF& location) {
    // Makes repeated exits harmless: leaving, losing focus and Escape can follow one another, and
    // the graph hears of one exit.
    if (!enteredPoint_) return;
    // The local copy keeps the event's pointer valid after the members are reset, which happens
    // before the graph is called.
    const GraphPoint point = *enteredPoint_;
    enteredPoint_.reset();
    enteredArea_.reset();
    setAccessibleDescription(QString());
    if (Graph* graph = delegate_.data()) graph->mouseExited({location, &point}, this);
}

void GraphView::trackHover(const QPointF& location) {
    // Hover areas are live only while the window is the active one.
    std::optional<std::size_t> inside;
    if (isActiveWindow()) {
        for (std::size_t i = 0; i < hoverAreas_.size(); ++i) {
            if (hoverAreas_[i].rect.contains(location)) {
                inside = i;
                // Where areas overlap, the one added first wins.
                break;
            }
        }
    }
    // Drawing rebuilds the areas, so the entered one is recognised by its place, not its index.
    const bool same = inside && enteredPoint_ &&
                      hoverAreas_[*inside].point.labelPoint == enteredPoint_->labelPoint &&
                      hoverAreas_[*inside].point.labelColor == enteredPoint_->labelColor;
    // Still on the same point: only the index is refreshed, so small movements cause no exit,
    // enter and redraw.
    if (same) {
        enteredArea_ = inside;
        return;
    }
    // Exit must come before enter: LineGraph clears its label on exit and sets it on enter.
    exitArea(location);
    if (inside) enterArea(*inside, location);
}

void GraphView::mousePressEvent(QMouseEvent* event) {
    if (Graph* graph = delegate_.data()) graph->mouseDown({graphLocation(event->position())}, this);
}

void GraphView::mouseMoveEvent(QMouseEvent* event) {
    Graph* graph = delegate_.data();
    if (graph == nullptr) return;
    const QPointF location = graphLocation(event->position());
    // During a left-button drag the graph gets no hover changes or plain moves.
    if ((event->buttons() & Qt::LeftButton) != 0) {
        graph->mouseDragged({location}, this);
        return;
    }
    trackHover(location);
    // Read again because the enter and exit callbacks run graph code that might destroy or replace
    // the graph.
    if (Graph* still = delegate_.data()) still->mouseMoved({location}, this);
}

void GraphView::mouseReleaseEvent(QMouseEvent* event) {
    if (Graph* graph = delegate_.data()) graph->mouseUp({graphLocation(event->position())}, this);
}

void GraphView::leaveEvent(QEvent* event) {
    exitArea(QPointF(-1, -1));
    QWidget::leaveEvent(event);
}

void GraphView::focusOutEvent(QFocusEvent* event) {
    exitArea(QPointF(-1, -1));
    QWidget::focusOutEvent(event);
}

void GraphView::stepHover(int direction, bool toEnd) {
    if (hoverAreas_.empty()) return;
    const auto count = static_cast<long long>(hoverAreas_.size());
    long long next = 0;
    if (toEnd) {
        next = direction > 0 ? count - 1 : 0;
    } else if (enteredArea_) {
        next = std::clamp(static_cast<long long>(*enteredArea_) + direction, 0LL, count - 1);
    } else {
        next = direction > 0 ? 0 : count - 1;
    }
    const auto index = static_cast<std::size_t>(next);
    const QPointF location = hoverAreas_[index].rect.center();
    // exitArea resets enteredArea_, so the new index has to be worked out before this call.
    exitArea(location);
    enterArea(index, location);
}

void GraphView::keyPressEvent(QKeyEvent* event) {
    Graph* graph = delegate_.data();
    if (graph == nullptr) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Right:
        stepHover(1, false);
        break;
    case Qt::Key_Left:
        stepHover(-1, false);
        break;
    case Qt::Key_Home:
        stepHover(-1, true);
        break;
    case Qt::Key_End:
        stepHover(1, true);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // labelPoint is already y-up and needs no conversion. No press precedes this release;
        // LineGraph::mouseUp applies the press rule itself.
        if (enteredPoint_) graph->mouseUp({enteredPoint_->labelPoint}, this);
        break;
    case Qt::Key_Escape:
        exitArea(QPointF(-1, -1));
        break;
    default:
        QWidget::keyPressEvent(event);
        // Returns before accept, leaving unhandled keys to QWidget, which lets them travel on to
        // the parent.
        return;
    }
    event->accept();
}

bool GraphView::writePNGToFile(const QString& path, qreal devicePixelRatio) const {
    Graph* graph = delegate_.data();
    if (graph == nullptr) return false;
    return writeGraphPNG(*graph, path, QSizeF(size()),
                         devicePixelRatio > 0 ? devicePixelRatio : devicePixelRatioF());
}

void GraphView::print(QPrinter& printer) const {
    if (Graph* graph = delegate_.data()) printGraph(*graph, printer, QSizeF(size()));
}

bool writeGraphPNG(Graph& graph, const QString& path, const QSizeF& size, qreal devicePixelRatio) {
    return graph.graphOfSize(size, devicePixelRatio).save(path, "PNG");
}

void printGraph(Graph& graph, QPrinter& printer, const QSizeF& size) {
    // An empty size would make the scale below divide by zero.
    if (size.isEmpty()) return;
    QPainter painter(&printer);
    // The painter is inactive when printing could not be started on the printer.
    if (!painter.isActive()) return;
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    // The smaller ratio makes both sides fit: 400 x 300 on a 2000 x 3000 page gives min(5, 10) =
    // 5, so 2000 x 1500 is drawn.
    const double scale = std::min(page.width() / size.width(), page.height() / size.height());
    painter.scale(scale, scale);
    graph.drawInBounds(QRectF(QPointF(0, 0), size), painter);
}

} // namespace vz
