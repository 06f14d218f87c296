#include "svg_viewer.h"
#include "export.h"

#include <QAction>
#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageWriter>
#include <QMenuBar>
#include <QMouseEvent>
#include <QMutex>
#include <QPainter>
#include <QStatusBar>
#include <QSvgRenderer>
#include <QThread>

#include <cmath>
#include <utility>

// A graph read from its file, drawn on any thread, one drawing at a time.
struct SvgGraph
{
    QSvgRenderer renderer;
    QSizeF size;              // its own
    bool drawnAtOnce = false; // read at once, and so small enough to draw at once too
    QMutex drawing;

    void draw(QPainter *painter, const QRectF &bounds)
    {
        const QMutexLocker locker(&drawing);
        renderer.render(painter, bounds);
    }
};

namespace {

// Zooming stops where the graph would be lost or a pixel of it fill the view.
constexpr qreal minimumZoom = 0.2;
constexpr qreal maximumZoom = 40.0;

// A graph read from its file, or why there is none.
struct GraphRead
{
    std::shared_ptr<SvgGraph> graph;
    QString why;
};

GraphRead readGraph(const QString &path, bool atOnce, QThread *window)
{
    // The renderer says only that it could not load the file; a file that
    // went, or that cannot be read, is no broken graph.
    const QFileInfo info(path);
    if (!info.exists())
        return {nullptr, QStringLiteral("there is no such file.")};
    if (!info.isFile())
        return {nullptr, QStringLiteral("it is not a regular file.")};
    if (QFile file(path); !file.open(QIODevice::ReadOnly))
        return {nullptr, file.errorString() + u'.'};
    auto graph = std::make_shared<SvgGraph>();
    // A graph is a still: no timer of its own for animations, which the
    // picture kept would not show.
    graph->renderer.setFramesPerSecond(0);
    if (!graph->renderer.load(path))
        return {nullptr, QStringLiteral("it is not an SVG graph that Qt can draw.")};
    graph->renderer.moveToThread(window);
    const QRectF box = graph->renderer.viewBoxF();
    graph->size = box.isEmpty() ? QSizeF(graph->renderer.defaultSize()) : box.size();
    graph->drawnAtOnce = atOnce;
    return {std::move(graph), {}};
}

// The part `area` of the widget, with the graph at `bounds` in it.
QImage drawn(SvgGraph &graph, const QRectF &bounds, const QRect &area, qreal pixelRatio)
{
    QImage image(area.size() * pixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.translate(-area.topLeft());
    graph.draw(&painter, bounds);
    return image;
}

} // namespace

SvgCanvas::SvgCanvas(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("graph"));
    setMinimumSize(160, 120);
    setCursor(Qt::OpenHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void SvgCanvas::setGraph(std::shared_ptr<SvgGraph> graph)
{
    graph_ = std::move(graph);
    drawingWork_.cancel();
    // Until the new graph is drawn, the old one shows where it lay.
    if (graph_)
        drawing_.ofThisGraph = false;
    else
        drawing_ = {};
    update();
}

QRectF SvgCanvas::fittedRect() const
{
    if (!graph_ || graph_->size.isEmpty())
        return {};
    QSizeF size = graph_->size;
    size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
    return {QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size};
}

QRectF SvgCanvas::graphRect() const
{
    return fitted_ ? fittedRect() : rect_;
}

qreal SvgCanvas::zoom() const
{
    const QRectF fit = fittedRect();
    return fit.isEmpty() ? 1.0 : graphRect().width() / fit.width();
}

void SvgCanvas::zoomBy(qreal factor, QPointF about)
{
    const QRectF now = graphRect();
    if (now.isEmpty())
        return;
    factor = std::clamp(zoom() * factor, minimumZoom, maximumZoom) / zoom();
    // The point under the pointer stays where it is.
    rect_ = QRectF(about + (now.topLeft() - about) * factor, now.size() * factor);
    fitted_ = false;
    update();
}

void SvgCanvas::fit()
{
    fitted_ = true;
    update();
}

bool SvgCanvas::drawingIsCurrent() const
{
    const QRectF graph = graphRect();
    const QRectF shown = QRectF(rect()).intersected(graph);
    if (shown.isEmpty())
        return true; // nothing of the graph is in view
    if (!drawing_.ofThisGraph || drawing_.graph.size() != graph.size()
        || drawing_.image.devicePixelRatio() != devicePixelRatioF())
        return false;
    // Panned, the picture moved with the graph: it serves while it covers the view.
    return QRectF(drawing_.area).translated(graph.topLeft() - drawing_.graph.topLeft()).contains(shown);
}

void SvgCanvas::drawAnew()
{
    // One drawing at a time: the view is looked at again once it is there.
    if (!graph_ || drawingWork_.busy())
        return;
    // A quarter of a view more on each side, so that panning that far needs
    // no new drawing, at 2.25 times the view's pixels: a maximised view on a
    // large screen keeps some 70 MB.
    const QRectF bounds = graphRect();
    const QRect area = QRectF(rect()).adjusted(-width() / 4.0, -height() / 4.0, width() / 4.0, height() / 4.0)
                           .intersected(bounds)
                           .toAlignedRect();
    drawingWork_.start(
        graph_->drawnAtOnce,
        [graph = graph_, bounds, area, pixelRatio = devicePixelRatioF()](const std::atomic_bool &) {
            return Drawing{drawn(*graph, bounds, area, pixelRatio), bounds, area, true};
        },
        [this](Drawing drawing) {
            drawing_ = std::move(drawing);
            ++drawings_;
            update();
        });
}

void SvgCanvas::paintEvent(QPaintEvent *)
{
    if (!drawingIsCurrent())
        drawAnew();
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    if (drawing_.image.isNull())
        return;
    // Where the picture lies now that the graph was moved or zoomed.
    const QRectF graph = graphRect();
    const qreal scale = graph.width() / drawing_.graph.width();
    painter.drawImage(QRectF(graph.topLeft() + (QPointF(drawing_.area.topLeft()) - drawing_.graph.topLeft()) * scale,
                             QSizeF(drawing_.area.size()) * scale),
                      drawing_.image);
}

void SvgCanvas::wheelEvent(QWheelEvent *event)
{
    // One notch of the wheel (120) zooms by a quarter.
    zoomBy(std::pow(1.25, event->angleDelta().y() / 120.0), event->position());
    event->accept();
}

void SvgCanvas::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    rect_ = graphRect();
    dragFrom_ = event->position();
    dragging_ = true;
    setCursor(Qt::ClosedHandCursor);
}

void SvgCanvas::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging_)
        return QWidget::mouseMoveEvent(event);
    rect_.translate(event->position() - dragFrom_);
    dragFrom_ = event->position();
    fitted_ = false;
    update();
}

void SvgCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && dragging_) {
        dragging_ = false;
        setCursor(Qt::OpenHandCursor);
    }
    QWidget::mouseReleaseEvent(event);
}

SvgViewer::SvgViewer(const QString &path, QWidget *parent)
    : QMainWindow(parent, Qt::Window), path_(path), canvas_(new SvgCanvas(this)), watch_(new FileWatch(path, this))
{
    setObjectName(QStringLiteral("SvgViewer"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QFileInfo(path).fileName());
    setCentralWidget(canvas_);

    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction *save = file->addAction(QStringLiteral("&Save as PNG..."), this, &SvgViewer::saveAs);
    save->setObjectName(QStringLiteral("savePng"));
    save->setShortcut(QKeySequence::Save);
    file->addAction(QStringLiteral("&Reload"), this, &SvgViewer::reload)->setShortcut(QKeySequence::Refresh);
    file->addSeparator();
    file->addAction(QStringLiteral("&Close"), this, &QWidget::close)->setShortcut(QKeySequence::Close);

    QMenu *view = menuBar()->addMenu(QStringLiteral("&View"));
    view->addAction(QStringLiteral("Zoom &In"), this, [this] { canvas_->zoomBy(1.25, canvas_->rect().center()); })
        ->setShortcut(QKeySequence::ZoomIn);
    view->addAction(QStringLiteral("Zoom &Out"), this, [this] { canvas_->zoomBy(0.8, canvas_->rect().center()); })
        ->setShortcut(QKeySequence::ZoomOut);
    view->addAction(QStringLiteral("&Fit to Window"), canvas_, &SvgCanvas::fit)->setShortcut(Qt::CTRL | Qt::Key_0);

    // A float decoded again rewrites its graph: the window shows the new one.
    connect(watch_, &FileWatch::changed, this, &SvgViewer::reload);

    resize(980, 600);
    reload();
}

bool SvgViewer::isValid() const
{
    return bool(canvas_->graph());
}

void SvgViewer::reload()
{
    watch_->reading(watch_->current());
    const bool atOnce = readAtOnce(path_);
    reading_.start(
        atOnce,
        [path = path_, atOnce, window = thread()](const std::atomic_bool &) { return readGraph(path, atOnce, window); },
        [this](GraphRead read) { showGraph(std::move(read.graph), read.why); });
    if (reading_.busy())
        statusBar()->showMessage(loadingMessage(path_));
}

void SvgViewer::showGraph(std::shared_ptr<SvgGraph> graph, const QString &why)
{
    if (!graph) {
        // A graph shown before stays, as the text viewer keeps its text,
        // and the message says that it is not the file as it is now.
        const QString kept = canvas_->graph() ? QStringLiteral(" The graph shown is the file as it was before.") : QString();
        statusBar()->showMessage(QStringLiteral("Could not show %1: %2%3").arg(QDir::toNativeSeparators(path_), why, kept));
        return;
    }
    canvas_->setGraph(std::move(graph));
    if (!std::exchange(loaded_, true))
        statusBar()->showMessage(QStringLiteral("Wheel: zoom; drag: pan; Ctrl+0: fit to the window."), 5000);
    else
        statusBar()->showMessage(QStringLiteral("Reloaded %1: the file changed on disk.").arg(windowTitle()), 5000);
}

bool SvgViewer::savePng(const QString &target)
{
    SvgGraph *graph = canvas_->graph().get();
    const QSize size = graph ? graph->size.toSize() : QSize();
    if (size.isEmpty()) {
        statusBar()->showMessage(QStringLiteral("There is no graph to save."));
        return false;
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    graph->draw(&painter, QRectF(QPointF(), QSizeF(size)));
    painter.end();

    // Encoded first, then written whole, so that a failed write leaves an
    // older picture whole.
    QByteArray png;
    QBuffer buffer(&png);
    QImageWriter writer(&buffer, "png");
    QString why;
    if (!buffer.open(QIODevice::WriteOnly) || !writer.write(image))
        why = writer.errorString();
    else
        why = history::saveWhole(target, png);
    if (!why.isEmpty()) {
        statusBar()->showMessage(QStringLiteral("Could not save %1: %2").arg(QDir::toNativeSeparators(target), why));
        return false;
    }
    statusBar()->showMessage(QStringLiteral("Saved %1").arg(QDir::toNativeSeparators(target)), 5000);
    return true;
}

void SvgViewer::saveAs()
{
    const QFileInfo source(path_);
    const QString suggested = source.dir().filePath(source.completeBaseName() + QStringLiteral(".png"));
    auto *dialog = new QFileDialog(this, QStringLiteral("Save as PNG"), suggested, QStringLiteral("PNG images (*.png)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("png"));
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &target) { savePng(target); });
    dialog->open();
}
