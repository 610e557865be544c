#pragma once
// The on-screen host of a chart. It holds no chart data: it draws the graph it is given and
// passes every mouse event to it, naming itself as the target, so that the graph can place its
// legend, keep hover areas on the view and ask for redisplay. The graph is held by a guarded
// pointer: when its owner destroys it the view shows the placeholder "Nothing to graph".
// Keyboard: Left and Right (or Home and End) step the hover marker through the data points,
// Return or Space reports the marked point as a click, Escape clears the marker.
// Main thread only.

#include <optional>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "widgets/charts/Graph.h"

class QPrinter;

namespace vz {

class GraphView : public QWidget, public GraphTarget {
    Q_OBJECT
public:
    explicit GraphView(QWidget* parent = nullptr);
    ~GraphView() override;

    // Stores the graph (not owned), drops the hover areas of the previous one and redraws.
    void setDelegate(Graph* graph);
    Graph* delegate() const { return delegate_.data(); }

    // PNG export of the graph as shown, at `devicePixelRatio` (the screen's when 0); false
    // without a graph or when the file cannot be written.
    bool writePNGToFile(const QString& path, qreal devicePixelRatio = 0) const;
    // Prints the graph scaled to the printer's page, keeping the view's proportions.
    void print(QPrinter& printer) const;

    // GraphTarget.
    QSizeF targetSize() const override;
    void setNeedsDisplay() override;
    void setNeedsDisplayInRect(const QRectF& rect) override;
    bool acceptsHoverAreas() const override { return true; }
    void removeAllHoverAreas() override;
    void addHoverArea(const QRectF& rect, const GraphPoint& userData) override;

    struct HoverArea {
        QRectF rect; // y-up
        GraphPoint point;
    };
    const std::vector<HoverArea>& hoverAreas() const { return hoverAreas_; }

    static QString placeholderText();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // A widget position in the graph's y-up coordinates.
    QPointF graphLocation(const QPointF& widgetPosition) const;
    void trackHover(const QPointF& location);
    void enterArea(std::size_t index, const QPointF& location);
    void exitArea(const QPointF& location);
    void stepHover(int direction, bool toEnd);

    QPointer<Graph> delegate_;
    std::vector<HoverArea> hoverAreas_;
    std::optional<std::size_t> enteredArea_;
    std::optional<GraphPoint> enteredPoint_; // a copy: drawing rebuilds the areas
};

// The graph rendered into a PNG file of `size` points at `devicePixelRatio`; false when the file
// cannot be written.
bool writeGraphPNG(Graph& graph, const QString& path, const QSizeF& size, qreal devicePixelRatio = 1.0);
// The graph drawn onto the printer's page at `size` points' proportions, scaled to fit.
void printGraph(Graph& graph, QPrinter& printer, const QSizeF& size);

} // namespace vz
