#pragma once

#include "history_model.h"

#include <QPolygonF>
#include <QSet>
#include <QWidget>

namespace fleet {

struct TrackPoint
{
    QPointF position; // x: longitude made continuous along the track, y: latitude
    QDateTime time;
    QString locationClass;
    int cycle = 0; // index of its surfacing in the history
    bool firstFix = false;
    bool bad = false; // flagged bad by the Argo tests of the fixes
};

// A float's fixes on the map: every fix, surfacing by surfacing, longitudes
// made continuous across the antimeridian and centred on the track, and the
// line through each surfacing's first fix. Fixes flagged bad are points, but
// neither on the line nor in the bounds (unless no fix is good): one stray
// fix must not make the map of the world.
struct TrackGeometry
{
    QList<TrackPoint> points;
    QPolygonF firstFixLine;
    QRectF bounds; // of the points, in degrees; null without points
    // The earliest and the latest time of the good fixes, which the map's
    // colours and their key run between: a fix dated 1990 by a bad clock
    // must not make the real track one colour. Null without a good fix.
    QDateTime firstTime, lastTime;
};
TrackGeometry trackGeometry(const QList<history::Surfacing> &surfacings);

// The track on a longitude/latitude map with land and a graticule. The
// wheel zooms about the pointer, a drag pans, a double click fits the track.
class TrackView : public QWidget
{
    Q_OBJECT
public:
    explicit TrackView(QWidget *parent = nullptr);

    // `sameFloat`: the float shown, read again; a view that the operator
    // zoomed or panned stays on the same place, one left fitted fits again.
    void setSurfacings(const QList<history::Surfacing> &surfacings, bool sameFloat = false);
    void setSelectedCycles(const QList<int> &cycles);
    const TrackGeometry &geometry() const { return geometry_; }
    // What the hover label of a point says.
    QString pointLabel(int point) const;
    // The map's visible area in degrees (x unwrapped).
    QRectF visibleArea() const;
    void fitTrack();
    void zoom(double factor, QPointF about);

    QSize sizeHint() const override { return {640, 480}; }

signals:
    // A click on a fix, without dragging: its cycle, and whether Ctrl was held.
    void cycleClicked(int cycle, bool add);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QPointF toScreen(QPointF degrees) const;
    QPointF toDegrees(QPointF screen) const;
    int pointNear(QPointF screen) const;
    void paintLand(QPainter &painter, const QRectF &area) const;
    void paintGraticule(QPainter &painter, const QRectF &area) const;
    void paintTrack(QPainter &painter) const;
    void paintTimeKey(QPainter &painter) const;

    QList<history::Surfacing> surfacings_;
    TrackGeometry geometry_;
    QSet<int> selected_;
    QPointF centre_{0, 0}; // degrees
    double scale_ = 2.0;   // pixels per degree of latitude
    double aspect_ = 1.0;  // a degree of longitude against one of latitude
    bool fitted_ = false;
    QPoint dragFrom_;
    QPointF dragCentre_;
    bool dragging_ = false;
    bool dragged_ = false;
};

} // namespace fleet
