#include "svg_viewer.h"
#include "file_watch.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QSaveFile>
#include <QStatusBar>
#include <QSvgRenderer>

#include <cmath>
#include <utility>

namespace {

// Zooming stops where the graph would be lost or a pixel of it fill the view.
constexpr qreal minimumZoom = 0.2;
constexpr qreal maximumZoom = 40.0;

QSizeF graphSize(const QSvgRenderer *renderer)
{
    const QRectF box = renderer->viewBoxF();
    return box.isEmpty() ? QSizeF(renderer->defaultSize()) : box.size();
}

} // namespace

SvgCanvas::SvgCanvas(QSvgRenderer *renderer, QWidget *parent) : QWidget(parent), renderer_(renderer)
{
    setObjectName(QStringLiteral("graph"));
    setMinimumSize(160, 120);
    setCursor(Qt::OpenHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    connect(renderer_, &QSvgRenderer::repaintNeeded, this, qOverload<>(&QWidget::update));
}

QRectF SvgCanvas::fittedRect() const
{
    QSizeF size = graphSize(renderer_);
    if (size.isEmpty())
        return {};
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

void SvgCanvas::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    if (renderer_->isValid())
        renderer_->render(&painter, graphRect());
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
    : QMainWindow(parent, Qt::Window), path_(path), renderer_(new QSvgRenderer(this)),
      canvas_(new SvgCanvas(renderer_, this)), watch_(new FileWatch(path, this))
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
    return renderer_->isValid();
}

void SvgViewer::reload()
{
    const QString stamp = watch_->current();
    if (!renderer_->load(path_)) {
        statusBar()->showMessage(QStringLiteral("Could not show %1: it is not an SVG graph that Qt can draw.")
                                     .arg(QDir::toNativeSeparators(path_)));
    } else {
        watch_->shown(stamp);
        if (!std::exchange(loaded_, true))
            statusBar()->showMessage(QStringLiteral("Wheel: zoom; drag: pan; Ctrl+0: fit to the window."), 5000);
        else
            statusBar()->showMessage(QStringLiteral("Reloaded %1: the file changed on disk.").arg(windowTitle()), 5000);
    }
    canvas_->update();
}

bool SvgViewer::savePng(const QString &target)
{
    const QSize size = graphSize(renderer_).toSize();
    if (!renderer_->isValid() || size.isEmpty()) {
        statusBar()->showMessage(QStringLiteral("There is no graph to save."));
        return false;
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    renderer_->render(&painter, QRectF(QPointF(), QSizeF(size)));
    painter.end();

    // A save file, so that a failed write leaves an older picture whole.
    QSaveFile out(target);
    QImageWriter writer(&out, "png");
    if (!out.open(QIODevice::WriteOnly) || !writer.write(image) || !out.commit()) {
        const QString why = writer.error() != QImageWriter::UnknownError ? writer.errorString() : out.errorString();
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
