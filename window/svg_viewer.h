#pragma once

#include <QMainWindow>
#include <QPointF>
#include <QRectF>

class FileWatch;
class QSvgRenderer;

// Draws an SVG graph fitted to the widget; the wheel zooms about the
// pointer and dragging pans.
class SvgCanvas : public QWidget
{
    Q_OBJECT
public:
    explicit SvgCanvas(QSvgRenderer *renderer, QWidget *parent = nullptr);

    // Where the whole graph lies in the widget.
    QRectF graphRect() const;
    // How much larger the graph is drawn than when it fits the widget.
    qreal zoom() const;
    void zoomBy(qreal factor, QPointF about);
    void fit();

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QRectF fittedRect() const;

    QSvgRenderer *renderer_;
    QRectF rect_;        // the graph's place once zoomed or panned
    bool fitted_ = true; // else rect_ holds it
    QPointF dragFrom_;
    bool dragging_ = false;
};

// Tolvane's own viewer for a float's SVG graph, for desktops that have none:
// the graph fitted to the window, zoom and pan, Save as PNG, and reloaded
// when the file changes on disk.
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
    void saveAs();

    QString path_;
    QSvgRenderer *renderer_;
    SvgCanvas *canvas_;
    FileWatch *watch_;
    bool loaded_ = false; // the graph has been shown once
};
