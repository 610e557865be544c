#pragma once
// The base of every chart: a plain model object (not a view) holding a date range along the
// horizontal axis, a value range along the vertical axis, the label texts of both axes, a
// legend and a few switches. It draws itself on request with a QPainter into whatever it is
// handed: a GraphView on screen, an image (graphOfSize) or a printer. The base draws the frame
// (background, value labels with horizontal grid lines, date labels with vertical grid lines,
// the origin line at zero, the dashed today line, the outer frame and a draggable legend);
// subclasses draw their series through graphSpecificCallbackInBounds().
//
// Geometry is y-up in points (widgets/YUpGeometry.h). Label texts are measured again at every
// drawing; nothing is cached between drawings. A graph is used by one thread at a time: a worker
// may render one into an image; one shown in a view is drawn and handled on the main thread.

#include <cstdint>
#include <optional>
#include <vector>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include "platform/Day.h"
#include "platform/Decimal.h"

namespace vz {

// One data point of a line graph, the user data of its hover area and what a click reports.
struct GraphPoint {
    // "%1 on %2": the value as currency, then the slot's date. Null until labelText() is first
    // needed: a graph keeps thousands of points, and only the hovered one is ever shown.
    QString label;
    QPointF labelPoint; // the point's position in the plot (y-up)
    QColor labelColor;  // the series colour
    QRectF bounds;      // the plot rectangle
    Day date;           // the slot's date
    Decimal value;

    // The label, formatted from value and date in the user's locale when not set.
    QString labelText() const;
};

// What a graph asks of the thing it draws into. An image or a printer is no target at all
// (null); a GraphView answers everything.
class GraphTarget {
public:
    virtual ~GraphTarget() = default;
    // The target's bounds, starting at (0, 0).
    virtual QSizeF targetSize() const = 0;
    virtual void setNeedsDisplay() = 0;
    // Redisplay of a y-up rectangle of the target.
    virtual void setNeedsDisplayInRect(const QRectF& rect) = 0;
    // Hover areas: squares around data points that report entering and leaving.
    virtual bool acceptsHoverAreas() const { return false; }
    virtual void removeAllHoverAreas() {}
    virtual void addHoverArea(const QRectF& /*rect*/, const GraphPoint& /*userData*/) {}
};

// A mouse event as a graph sees it: the position in the target's y-up coordinates, and for
// entering and leaving a hover area that area's point.
struct GraphMouseEvent {
    QPointF location;
    const GraphPoint* hoverArea = nullptr;
};

// What a view asks of the graph it shows.
class GraphViewDelegate {
public:
    virtual ~GraphViewDelegate() = default;
    // Draws into `painter`, whose coordinates are the target's (y-down, origin top-left);
    // `bounds` starts at (0, 0) and `dirtyRect` is y-up.
    virtual void drawInBounds(const QRectF& bounds, const QRectF& dirtyRect, QPainter& painter,
                              GraphTarget* target) = 0;
    virtual void mouseEntered(const GraphMouseEvent& event, GraphTarget* target) = 0;
    virtual void mouseMoved(const GraphMouseEvent& event, GraphTarget* target) = 0;
    virtual void mouseExited(const GraphMouseEvent& event, GraphTarget* target) = 0;
    virtual void mouseDown(const GraphMouseEvent& event, GraphTarget* target) = 0;
    virtual void mouseDragged(const GraphMouseEvent& event, GraphTarget* target) = 0;
    virtual void mouseUp(const GraphMouseEvent& event, GraphTarget* target) = 0;
};

// What a graph tells its owner. Only mouseUp is sent: a click on a line graph's data point.
class GraphDelegate {
public:
    virtual ~GraphDelegate() = default;
    virtual void mouseUp(const GraphMouseEvent& event, GraphTarget* target, const GraphPoint& userData) = 0;
};

// A vertical gradient between two colours.
struct GraphGradient {
    QColor from;
    QColor to;
};

class Graph : public QObject, public GraphViewDelegate {
public:
    Graph();
    ~Graph() override;

    // Rendering.
    // A new image of `size` points at `devicePixelRatio`, transparent, with the graph drawn into
    // bounds (0, 0, width, height).
    QImage graphOfSize(const QSizeF& size, qreal devicePixelRatio = 1.0);
    void drawInBounds(const QRectF& bounds, const QRectF& dirtyRect, QPainter& painter,
                      GraphTarget* target) override;
    void drawInBounds(const QRectF& bounds, QPainter& painter);

    // Ranges. Setting either rebuilds that axis's labels with tickMarks().
    // A range shorter than a whole day becomes the day before to the day after its start.
    void setHorizontalMinimum(const Day& start, const Day& end);
    // An empty or inverted range becomes minimum - 1 .. minimum + 1.
    void setVerticalMinimum(const Decimal& minimum, const Decimal& maximum);
    // The today line at the date's place in start..end, with `text` beside it.
    void addTodayLabel(const QString& text, const Day& date, const Day& start, const Day& end);
    // The origin line at the value's place in minimum..maximum, with `text` at its end.
    void addOriginLabel(const QString& text, const Decimal& value, const Decimal& minimum,
                        const Decimal& maximum);

    // Axis label texts.
    QStringList labelsArrayStartingAt(const Decimal& minimum, const Decimal& maximum,
                                      std::uint64_t tickMarks) const;
    QStringList labelsArrayStartingAt(const Decimal& minimum, const Decimal& maximum) const;
    QStringList labelsArrayWithStartDate(const Day& start, const Day& end, std::uint64_t tickMarks) const;
    QStringList labelsArrayWithStartDate(const Day& start, const Day& end) const;

    // Fonts and measuring.
    static QFont labelFont();
    static QFont boldLabelFont();
    static QSizeF textSize(const QString& text, const QFont& font);
    // The largest turned label box of the texts in `font`: its width with `adjacent`, else its height.
    static double maximumLabelLengthOf(const QStringList& texts, double degrees, bool adjacent,
                                       const QFont& font);
    static double maximumLabelWidthOf(const QStringList& texts);
    static double maximumLabelHeightOf(const QStringList& texts);
    // The plot area for `bounds` inside the label margins.
    QRectF plotRectInBounds(const QRectF& bounds) const;
    // Places the legend in `area` for `cornerCode`, stores and returns legendRect().
    QRectF recalculateLegendRectInBounds(const QRectF& area, std::uint64_t cornerCode);
    // Every label's turned box as drawn in `bounds` (y-up): value labels, then date labels.
    std::vector<QRectF> labelBoxesInBounds(const QRectF& bounds) const;

    // Drawing steps, each given the plot rectangle, in the order drawInBounds calls them.
    void drawBackgroundInBounds(const QRectF& plot, QPainter& painter, GraphTarget* target);
    void drawHorizontalLabelsInBounds(const QRectF& plot, QPainter& painter, GraphTarget* target);
    void drawVerticalLabelsInBounds(const QRectF& plot, QPainter& painter, GraphTarget* target);
    void drawOriginLineInBounds(const QRectF& plot, QPainter& painter, GraphTarget* target);
    void drawTodayLineInBounds(const QRectF& plot, QPainter& painter, GraphTarget* target);
    // The subclass's series; nothing in the base.
    virtual void graphSpecificCallbackInBounds(const QRectF& plot, QPainter& painter, GraphTarget* target);
    void drawLegendInBounds(const QRectF& plot, QPainter& painter, GraphTarget* target);
    void drawLegendInBounds(const QRectF& plot, std::uint64_t cornerCode, QPainter& painter,
                            GraphTarget* target);

    // Mouse handling: a press inside the legend starts a drag, dragging moves it, a release ends it.
    void mouseEntered(const GraphMouseEvent& event, GraphTarget* target) override;
    void mouseMoved(const GraphMouseEvent& event, GraphTarget* target) override;
    void mouseExited(const GraphMouseEvent& event, GraphTarget* target) override;
    void mouseDown(const GraphMouseEvent& event, GraphTarget* target) override;
    void mouseDragged(const GraphMouseEvent& event, GraphTarget* target) override;
    void mouseUp(const GraphMouseEvent& event, GraphTarget* target) override;

    // Properties.
    GraphDelegate* delegate() const { return delegate_; }
    void setDelegate(GraphDelegate* delegate) { delegate_ = delegate; }
    const QStringList& verticalLines() const { return verticalLines_; }
    void setVerticalLines(const QStringList& lines) { verticalLines_ = lines; }
    const QStringList& horizontalLines() const { return horizontalLines_; }
    void setHorizontalLines(const QStringList& lines) { horizontalLines_ = lines; }
    double horizontalLabelAngle() const { return horizontalLabelAngle_; }
    // Also sets the anchor: 10 for exactly 0 degrees, 18 otherwise.
    void setHorizontalLabelAngle(double degrees);
    double verticalLabelAngle() const { return verticalLabelAngle_; }
    // Also sets the anchor: 10 for exactly 90 degrees, 6 otherwise.
    void setVerticalLabelAngle(double degrees);
    std::uint64_t verticalLabelsEvery() const { return verticalLabelsEvery_; }
    void setVerticalLabelsEvery(std::uint64_t every) { verticalLabelsEvery_ = every < 1 ? 1 : every; }
    std::uint64_t horizontalLabelsEvery() const { return horizontalLabelsEvery_; }
    void setHorizontalLabelsEvery(std::uint64_t every) { horizontalLabelsEvery_ = every < 1 ? 1 : every; }
    const QStringList& legend() const { return legend_; }
    void setLegend(const QStringList& legend) { legend_ = legend; }
    const QList<QColor>& legendColors() const { return legendColors_; }
    void setLegendColors(const QList<QColor>& colors) { legendColors_ = colors; }
    std::uint64_t legendCorner() const { return legendCorner_; }
    void setLegendCorner(std::uint64_t cornerCode) { legendCorner_ = cornerCode; }
    QPointF legendOffset() const { return legendOffset_; }
    void setLegendOffset(const QPointF& offset) { legendOffset_ = offset; }
    QRectF legendRect() const { return legendRect_; }
    const QString& todayLabel() const { return todayLabel_; }
    void setTodayLabel(const QString& text) { todayLabel_ = text; }
    const QString& originLabel() const { return originLabel_; }
    void setOriginLabel(const QString& text) { originLabel_ = text; }
    double todayLineLocation() const { return todayLineLocation_; }
    void setTodayLineLocation(double fraction) { todayLineLocation_ = fraction; }
    double originLineLocation() const { return originLineLocation_; }
    void setOriginLineLocation(double fraction) { originLineLocation_ = fraction; }
    bool shouldDrawTodayLine() const { return shouldDrawTodayLine_; }
    void setShouldDrawTodayLine(bool draw) { shouldDrawTodayLine_ = draw; }
    bool shouldDrawOriginLine() const { return shouldDrawOriginLine_; }
    void setShouldDrawOriginLine(bool draw) { shouldDrawOriginLine_ = draw; }
    const std::optional<Day>& xMin() const { return xMin_; }
    const std::optional<Day>& xMax() const { return xMax_; }
    const Decimal& yMin() const { return yMin_; }
    const Decimal& yMax() const { return yMax_; }
    const GraphGradient& background() const { return background_; }
    void setBackground(const GraphGradient& gradient) { background_ = gradient; }
    std::uint64_t horizontalLabelAnchor() const { return horizontalLabelAnchor_; }
    void setHorizontalLabelAnchor(std::uint64_t bits) { horizontalLabelAnchor_ = bits; }
    std::uint64_t verticalLabelAnchor() const { return verticalLabelAnchor_; }
    void setVerticalLabelAnchor(std::uint64_t bits) { verticalLabelAnchor_ = bits; }
    std::uint64_t tickMarks() const { return tickMarks_; }
    void setTickMarks(std::uint64_t count) { tickMarks_ = count; }
    bool draggingLegend() const { return draggingLegend_; }
    bool isInteractive() const { return isInteractive_; }
    void setIsInteractive(bool interactive) { isInteractive_ = interactive; }
    // The plot rectangle of the last drawing (zero before the first).
    QRectF lastPlotRect() const { return lastPlotRect_; }

protected:
    // The series colour of entry `index`: its legend colour, black without one.
    QColor colorAtIndex(qsizetype index) const;
    // Geometry of the axes in doubles, for pixel positions only.
    double yMinValue() const { return yMin_.toDouble(); }
    double yMaxValue() const { return yMax_.toDouble(); }
    Day startDay() const { return xMin_.value_or(Day()); }
    Day endDay() const { return xMax_.value_or(Day()); }

    bool draggingLegend_ = false;
    QPointF lastPoint_;

private:
    // A label of an axis list where it is drawn: its index in the list, its text size, and the
    // bottom-left corner of its box.
    struct PlacedLabel {
        qsizetype index = 0;
        QSizeF size;
        QPointF corner;
    };
    std::vector<PlacedLabel> placedValueLabels(const QRectF& plot) const;
    std::vector<PlacedLabel> placedDateLabels(const QRectF& plot) const;
    void drawLabel(QPainter& painter, const QString& text, const QFont& font, const QPointF& corner,
                   double degrees) const;
    QFont horizontalLabelFont() const;
    QFont verticalLabelFont() const;

    GraphDelegate* delegate_ = nullptr;
    QStringList verticalLines_;
    QStringList horizontalLines_;
    double horizontalLabelAngle_ = 0;
    double verticalLabelAngle_ = 0;
    std::uint64_t verticalLabelsEvery_ = 1;
    std::uint64_t horizontalLabelsEvery_ = 1;
    QStringList legend_;
    QList<QColor> legendColors_;
    std::uint64_t legendCorner_ = 2;
    QPointF legendOffset_;
    QRectF legendRect_;
    QString todayLabel_;
    QString originLabel_;
    double todayLineLocation_ = -1;
    double originLineLocation_ = -1;
    bool shouldDrawTodayLine_ = true;
    bool shouldDrawOriginLine_ = true;
    std::optional<Day> xMin_;
    std::optional<Day> xMax_;
    Decimal yMin_;
    Decimal yMax_;
    GraphGradient background_;
    std::uint64_t horizontalLabelAnchor_ = 10;
    std::uint64_t verticalLabelAnchor_ = 6;
    std::uint64_t tickMarks_ = 10;
    bool isInteractive_ = true;
    QRectF lastPlotRect_;
};

} // namespace vz
