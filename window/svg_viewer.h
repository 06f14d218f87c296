#pragma once

#include "file_watch.h"

#include <QImage>
#include <QMainWindow>
#include <QPointF>
#include <QRectF>

#include <memory>

struct SvgGraph;

// Draws an SVG graph fitted to the widget; the wheel zooms about the
// pointer and dragging pans. The graph is drawn into a picture that the
// repaints show, also while panning: it is drawn anew when the zoom or the
// widget's size changes, a pan goes beyond it, or another graph comes. A
// big graph is drawn on another thread, and until it is there the picture
// before shows where it now lies.
class SvgCanvas : public QWidget
{
    Q_OBJECT
public:
    explicit SvgCanvas(QWidget *parent = nullptr);

    const std::shared_ptr<SvgGraph> &graph() const { return graph_; }
    // Nothing is drawn without a graph.
    void setGraph(std::shared_ptr<SvgGraph> graph);

    // Where the whole graph lies in the widget.
    QRectF graphRect() const;
    // How much larger the graph is drawn than when it fits the widget.
    qreal zoom() const;
    void zoomBy(qreal factor, QPointF about);
    void fit();
    // How many pictures of the graph have been drawn.
    int drawings() const { return drawings_; }
    // The picture fits the view as it is now.
    bool drawingIsCurrent() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // Part of the graph drawn at a size and a place.
    struct Drawing
    {
        QImage image;
        QRectF graph; // where the whole graph lay in the widget
        QRect area;   // where the picture lay in the widget
        bool ofThisGraph = false;
    };

    QRectF fittedRect() const;
    void drawAnew();

    std::shared_ptr<SvgGraph> graph_;
    Drawing drawing_;
    BackgroundWork drawingWork_;
    int drawings_ = 0;
    QRectF rect_;        // the graph's place once zoomed or panned
    bool fitted_ = true; // else rect_ holds it
    QPointF dragFrom_;
    bool dragging_ = false;
};

// Tolvane's own viewer for a float's SVG graph, for desktops that have none:
// the graph fitted to the window, zoom and pan, Save as PNG, and reloaded
// when the file changes on disk. A big graph is read on another thread, and
// the status bar says so meanwhile: the window goes on showing the graph it
// had, and can be closed.
class SvgViewer : public QMainWindow
{
    Q_OBJECT
public:
    explicit SvgViewer(const QString &path, QWidget *parent = nullptr);

    QString path() const { return path_; }
    bool isValid() const;
    SvgCanvas *canvas() const { return canvas_; }
    // The graph at its own size; false with the reason in the status bar.
    bool savePng(const QString &target);

public slots:
    void reload();

private:
    void showGraph(std::shared_ptr<SvgGraph> graph, const QString &why);
    void saveAs();

    QString path_;
    SvgCanvas *canvas_;
    FileWatch *watch_;
    BackgroundWork reading_;
    bool loaded_ = false; // the graph has been shown once
};
