#include "fleet_window.h"

#include "cycles_model.h"
#include "decoder_kit.h"
#include "importer.h"
#include "profiles_view.h"
#include "store.h"
#include "store_source.h"
#include "track_view.h"
#include "trends_view.h"

#include <QAction>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QBuffer>
#include <QImageWriter>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QSvgGenerator>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <utility>

namespace fleet {

const QList<ExportChoice> &exportChoices()
{
    using history::ExportFormat;
    static const QList<ExportChoice> choices = {
        {ExportFormat::GeoJson, QStringLiteral("GeoJSON")},
        {ExportFormat::Kml, QStringLiteral("KML")},
        {ExportFormat::Gpx, QStringLiteral("GPX")},
        {ExportFormat::FixesCsv, QStringLiteral("Fixes CSV")},
        {ExportFormat::ProfilesCsv, QStringLiteral("Profiles CSV")},
        {ExportFormat::CyclesCsv, QStringLiteral("Cycles CSV")},
    };
    return choices;
}

namespace {

QString settingsGroup()
{
    return QStringLiteral("FloatHistory");
}

// The folder a file dialog starts in: the one last used for `key`, else the
// home folder; never the working directory, which holds the program's own
// files.
QString rememberedFolder(const QString &key)
{
    QSettings settings;
    settings.beginGroup(settingsGroup());
    return settings.value(key, QDir::homePath()).toString();
}

void rememberFolder(const QString &key, const QString &file)
{
    QSettings settings;
    settings.beginGroup(settingsGroup());
    settings.setValue(key, QFileInfo(file).absolutePath());
}

// The picture format that a file name's suffix names and that can be
// written ("svg" a drawing, the others images); "" when none.
QByteArray pictureFormat(const QString &path)
{
    const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
    return suffix == "svg" || QImageWriter::supportedImageFormats().contains(suffix) ? suffix : QByteArray();
}

// A name that a suffix was added to after the dialog, which asked about the
// name as typed: whether writing it may replace a file of its own.
bool mayWrite(QWidget *parent, const QString &path)
{
    return !QFileInfo::exists(path)
        || QMessageBox::question(parent, QStringLiteral("Float History"),
                                 QStringLiteral("%1 already exists. Replace it?").arg(QDir::toNativeSeparators(path)),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               == QMessageBox::Yes;
}

// "1 file", "2 files".
QString counted(qsizetype n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// The widths of a table's columns, by their titles: a reset of its model
// forgets them, and a float's engineering columns come and go.
QHash<QString, int> columnWidths(const QTableView *table)
{
    QHash<QString, int> widths;
    const QAbstractItemModel *model = table->model();
    for (int c = 0; c < model->columnCount(); ++c)
        widths.insert(model->headerData(c, Qt::Horizontal).toString(), table->columnWidth(c));
    return widths;
}

// The columns as wide as they were; the others as wide as their contents.
void restoreColumnWidths(QTableView *table, const QHash<QString, int> &widths)
{
    const QAbstractItemModel *model = table->model();
    for (int c = 0; c < model->columnCount(); ++c) {
        const auto found = widths.constFind(model->headerData(c, Qt::Horizontal).toString());
        if (found != widths.cend())
            table->setColumnWidth(c, *found);
        else
            table->resizeColumnToContents(c);
    }
}

QTableView *makeTable(QWidget *parent)
{
    auto *table = new QTableView(parent);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setAlternatingRowColors(true);
    table->setWordWrap(false);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setHighlightSections(false);
    return table;
}

} // namespace

FleetWindow::FleetWindow(std::shared_ptr<FleetSource> source, QWidget *parent)
    : QMainWindow(parent), source_(std::move(source))
{
    setWindowFlag(Qt::Window);
    // Tolvane ends with its main window, this one open or not.
    setAttribute(Qt::WA_QuitOnClose, false);
    setObjectName(QStringLiteral("FloatHistory"));
    setWindowTitle(QStringLiteral("Float History"));
    setAcceptDrops(true);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("fleetSplitter"));

    auto *left = new QWidget(splitter_);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(6, 6, 0, 6);
    filter_ = new QLineEdit(left);
    filter_->setObjectName(QStringLiteral("fleetFilter"));
    filter_->setPlaceholderText(QStringLiteral("Filter by Argos ID or float ID"));
    filter_->setClearButtonEnabled(true);
    leftLayout->addWidget(filter_);
    fleetModel_ = new FleetModel(this);
    proxy_ = new FleetFilterModel(this);
    proxy_->setSourceModel(fleetModel_);
    fleetView_ = makeTable(left);
    fleetView_->setObjectName(QStringLiteral("fleetTable"));
    fleetView_->setModel(proxy_);
    fleetView_->setSortingEnabled(true);
    fleetView_->sortByColumn(FleetModel::ArgosId, Qt::AscendingOrder);
    leftLayout->addWidget(fleetView_);
    // The floats take the keys first, not the filter: a line edit takes
    // Ctrl+E (Export) and Ctrl+A for itself on X11.
    fleetView_->setFocus();

    auto *right = new QWidget(splitter_);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 6, 6, 6);
    floatTitle_ = new QLabel(QStringLiteral("No float chosen"), right);
    QFont titleFont = floatTitle_->font();
    titleFont.setBold(true);
    floatTitle_->setFont(titleFont);
    rightLayout->addWidget(floatTitle_);
    tabs_ = new QTabWidget(right);
    tabs_->setObjectName(QStringLiteral("floatTabs"));
    cyclesModel_ = new CyclesModel(this);
    cyclesView_ = makeTable(tabs_);
    cyclesView_->setObjectName(QStringLiteral("cyclesTable"));
    cyclesView_->setModel(cyclesModel_);
    track_ = new TrackView(tabs_);
    track_->setObjectName(QStringLiteral("track"));
    trends_ = new TrendsView(tabs_);
    trends_->setObjectName(QStringLiteral("trends"));
    profiles_ = new ProfilesView(tabs_);
    profiles_->setObjectName(QStringLiteral("profiles"));
    tabs_->addTab(cyclesView_, QStringLiteral("&Cycles"));
    tabs_->addTab(track_, QStringLiteral("T&rack"));
    tabs_->addTab(trends_, QStringLiteral("Tre&nds"));
    tabs_->addTab(profiles_, QStringLiteral("&Profiles"));
    rightLayout->addWidget(tabs_);

    splitter_->addWidget(left);
    splitter_->addWidget(right);
    // A larger window widens both, the float's views the more.
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 2);
    setCentralWidget(splitter_);
    buildMenus();

    QSettings settings;
    settings.beginGroup(settingsGroup());
    if (!restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray()))
        resize(1180, 720);
    if (!splitter_->restoreState(settings.value(QStringLiteral("splitter")).toByteArray()))
        splitter_->setSizes({500, 680});

    connect(filter_, &QLineEdit::textChanged, proxy_, &FleetFilterModel::setIdFilter);
    connect(fleetView_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &FleetWindow::fleetSelectionChanged);
    connect(fleetView_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &FleetWindow::fleetSelectionChanged);
    connect(cyclesView_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &FleetWindow::cyclesSelectionChanged);
    connect(track_, &TrackView::cycleClicked, this, [this](int cycle, bool add) {
        QList<int> cycles = add ? selectedCycles() : QList<int>();
        if (add && cycles.contains(cycle))
            cycles.removeAll(cycle);
        else
            cycles.append(cycle);
        selectCycles(cycles);
    });
    connect(&fleetWatcher_, &QFutureWatcherBase::finished, this, &FleetWindow::fleetArrived);
    connect(&floatWatcher_, &QFutureWatcherBase::finished, this, &FleetWindow::floatArrived);
    connect(&cyclesWatcher_, &QFutureWatcherBase::finished, this, [this] {
        fleetModel_->setUsualCycles(cyclesWatcher_.result());
        // Room for "overdue", in a column as the operator left it.
        const int fit = std::max(static_cast<QAbstractItemView *>(fleetView_)->sizeHintForColumn(FleetModel::Age),
                                 fleetView_->horizontalHeader()->sectionSizeHint(FleetModel::Age));
        if (fit > fleetView_->columnWidth(FleetModel::Age))
            fleetView_->setColumnWidth(FleetModel::Age, fit);
        emit overdueMarked();
    });
    connect(&importWatcher_, &QFutureWatcherBase::progressTextChanged, this,
            [this](const QString &text) { statusBar()->showMessage(text); });
    connect(&importWatcher_, &QFutureWatcherBase::finished, this, &FleetWindow::importFinished);
    connect(cyclesView_, &QAbstractItemView::doubleClicked, this, &FleetWindow::decodeSelectedCycles);
    connect(&passesWatcher_, &QFutureWatcherBase::finished, this, [this] {
        const auto [listing, error] = passesWatcher_.result();
        const QString type = passesWatcher_.property("floatType").toString();
        if (!error.isEmpty()) {
            say(error);
            return;
        }
        say(QStringLiteral("Decoding %1 again in Tolvane's window.").arg(passesWatcher_.property("what").toString()));
        emit decodeRequested(listing, type);
    });
    connect(&removeWatcher_, &QFutureWatcherBase::finished, this, [this] {
        removeAction_->setEnabled(true);
        const RemoveDone done = removeWatcher_.result();
        if (done.error.isEmpty()) {
            ownWrite(done.revision);
            news_ = done.summary;
            reloadFleet();
        } else {
            say(done.error);
        }
        emit removed(done.summary, done.error);
    });
    connect(&exportWatcher_, &QFutureWatcherBase::finished, this, [this] {
        const QString error = exportWatcher_.result();
        const QString path = exportWatcher_.property("path").toString();
        say(error.isEmpty() ? QStringLiteral("Exported to %1.").arg(QDir::toNativeSeparators(path)) : error);
        emit exported(path, error);
    });

    clock_ = new QTimer(this);
    clock_->setInterval(60 * 1000);
    connect(clock_, &QTimer::timeout, this, [this] { fleetModel_->setNow(QDateTime::currentDateTimeUtc()); });
    clock_->start();
    // A run records several floats one after another: read once they are in.
    reloadSoon_ = new QTimer(this);
    reloadSoon_->setSingleShot(true);
    reloadSoon_->setInterval(250);
    connect(reloadSoon_, &QTimer::timeout, this, &FleetWindow::reloadFleet);
    connect(source_.get(), &FleetSource::changed, this, [this] {
        news_.clear(); // someone else's change is the newer news
        reloadSoon_->start();
    });
    connect(source_.get(), &FleetSource::unreachable, this, [this](const QString &why) {
        say(QStringLiteral("The history cannot be read now (%1); shown is what was read last.").arg(why));
    });

    reloadFleet();
}

FleetWindow::~FleetWindow()
{
    // Open as Tolvane quits, the window goes with the main window unclosed.
    if (isVisible())
        saveSettings();
    // Workers hold the source by value; nothing of this
    // window is touched once it has gone.
    fleetWatcher_.disconnect(this);
    floatWatcher_.disconnect(this);
    cyclesWatcher_.disconnect(this);
    exportWatcher_.disconnect(this);
    importWatcher_.disconnect(this);
    removeWatcher_.disconnect(this);
    passesWatcher_.disconnect(this);
    // An import stops after the file it is at: each is written whole or not.
    importWatcher_.cancel();
}

void FleetWindow::buildMenus()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    importAction_ = file->addAction(QStringLiteral("&Import Listings..."), this, &FleetWindow::chooseImport);
    importAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    QAction *decode = file->addAction(QStringLiteral("&Decode Selected Cycles"), this, &FleetWindow::decodeSelectedCycles);
    decode->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    decode->setStatusTip(QStringLiteral("Decodes the cycles' messages again in Tolvane's window, for their data file and graph"));
    file->addSeparator();
    QAction *exportFloats = file->addAction(QStringLiteral("&Export Selected Floats..."), this, &FleetWindow::chooseExport);
    exportFloats->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    QAction *save = file->addAction(QStringLiteral("&Save View as Picture..."), this, &FleetWindow::chooseSaveView);
    save->setShortcut(QKeySequence::Save);
    file->addSeparator();
    removeAction_ = file->addAction(QStringLiteral("&Remove Selected Floats..."), this, &FleetWindow::chooseRemove);
    file->addSeparator();
    QAction *close = file->addAction(QStringLiteral("&Close"), this, &QWidget::close);
    close->setShortcut(QKeySequence::Close);
}

void FleetWindow::decodeRefused(const QString &why)
{
    say(why);
}

void FleetWindow::say(const QString &text)
{
    news_.clear();
    statusBar()->showMessage(text);
}

void FleetWindow::ownWrite(qint64 revision)
{
    if (auto *store = qobject_cast<StoreSource *>(source_.get()); store && revision >= 0)
        store->ownWrite(revision);
}

void FleetWindow::reloadFleet()
{
    if (fleetWatcher_.isRunning()) {
        reloadAgain_ = true;
        return;
    }
    // An import's progress stays in the status bar while its floats come in.
    if (!importWatcher_.isRunning())
        statusBar()->showMessage(QStringLiteral("Reading the history..."));
    fleetWatcher_.setFuture(QtConcurrent::run(source_->readers(), [source = source_] {
        FleetLoad load;
        for (const history::FloatSummary &summary : source->floats(&load.error))
            load.rows.append({summary, std::nullopt});
        return load;
    }));
}

void FleetWindow::fleetArrived()
{
    const FleetLoad load = fleetWatcher_.result();
    if (!load.error.isEmpty() && fleetModel_->rowCount() > 0) {
        // A read that failed, or failed half way, would show floats without
        // their cycles, or none: what was read last stays, and is read
        // again once the store can be read.
        statusBar()->showMessage(QStringLiteral("The history cannot be read now (%1); shown is what was read last.").arg(load.error));
        if (std::exchange(reloadAgain_, false))
            reloadFleet();
        return;
    }
    const QStringList selected = selectedFloats();
    // Columns the operator widened or narrowed stay so; the first floats fit theirs.
    const QHash<QString, int> widths = fleetModel_->rowCount() > 0 ? columnWidths(fleetView_) : QHash<QString, int>();
    // A float chosen while the fleet was read is the one to show, not the
    // one whose cycles were shown when it was chosen.
    const QString current = wanted_.isEmpty() ? current_ : wanted_;
    {
        const QSignalBlocker block(fleetView_->selectionModel());
        fleetModel_->setNow(QDateTime::currentDateTimeUtc());
        fleetModel_->setRows(load.rows);
    }
    const QString &news = news_;
    if (!load.error.isEmpty())
        statusBar()->showMessage(load.error);
    else if (importWatcher_.isRunning())
        statusBar()->showMessage(importWatcher_.progressText());
    else
        statusBar()->showMessage(QStringLiteral("%1%2 float%3 in %4")
                                     .arg(news.isEmpty() ? news : news + u' ')
                                     .arg(load.rows.size())
                                     .arg(load.rows.size() == 1 ? "" : "s", QDir::toNativeSeparators(source_->location())));

    // The same floats stay selected; the first one is chosen when none was.
    QItemSelection selection;
    for (const QString &id : selected) {
        const int row = fleetModel_->rowOf(id);
        if (row >= 0) {
            const QModelIndex index = proxy_->mapFromSource(fleetModel_->index(row, 0));
            selection.select(index, index);
        }
    }
    QModelIndex currentIndex;
    // The float shown stays shown while it is in the store, though the
    // filter hides it: only the operator chooses another.
    const bool stays = fleetModel_->rowOf(current) >= 0;
    if (stays)
        currentIndex = proxy_->mapFromSource(fleetModel_->index(fleetModel_->rowOf(current), 0));
    else if (proxy_->rowCount() > 0)
        currentIndex = proxy_->index(0, 0);
    {
        const QSignalBlocker block(fleetView_->selectionModel());
        fleetView_->selectionModel()->setCurrentIndex(currentIndex, QItemSelectionModel::NoUpdate);
        if (currentIndex.isValid())
            selection.select(currentIndex, currentIndex);
        fleetView_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    if (widths.isEmpty())
        fleetView_->resizeColumnsToContents();
    else
        restoreColumnWidths(fleetView_, widths);
    emit fleetLoaded();

    QStringList ids;
    for (const FleetRow &row : load.rows)
        ids.append(row.summary.argosId);
    cyclesWatcher_.setFuture(QtConcurrent::run(source_->readers(), [source = source_, ids] { return usualCycles(*source, ids); }));

    if (currentIndex.isValid())
        loadFloat(currentIndex.data(FleetModel::ArgosIdRole).toString());
    else if (stays)
        loadFloat(current);
    else if (!current_.isEmpty())
        clearFloat(); // the last float went from the store
    if (reloadAgain_) {
        reloadAgain_ = false;
        reloadFleet();
    }
}

void FleetWindow::fleetSelectionChanged()
{
    const QModelIndex current = fleetView_->selectionModel()->currentIndex();
    if (!current.isValid())
        return;
    const QString id = current.data(FleetModel::ArgosIdRole).toString();
    if (id != wanted_)
        loadFloat(id);
}

void FleetWindow::clearFloat()
{
    wanted_.clear();
    current_.clear();
    surfacings_.clear();
    floatTitle_->setText(QStringLiteral("No float chosen"));
    {
        const QSignalBlocker block(cyclesView_->selectionModel());
        cyclesModel_->setSurfacings({});
    }
    track_->setSurfacings({});
    trends_->setSurfacings({});
    profiles_->setSurfacings({});
}

void FleetWindow::loadFloat(const QString &argosId)
{
    wanted_ = argosId;
    // The panels show another float until this one's cycles are in.
    if (argosId != current_)
        floatTitle_->setText(QStringLiteral("%1: reading its cycles...").arg(argosId));
    floatWatcher_.setFuture(QtConcurrent::run(source_->readers(), [source = source_, argosId] {
        FloatLoad load;
        load.argosId = argosId;
        load.surfacings = source->surfacings(argosId, &load.error);
        return load;
    }));
}

namespace {

// Whether a float read again is as it was shown. A stored surfacing never
// changes under its ID (decoded again, it is recorded anew), but other
// sources may keep IDs: what the views show of each is compared too.
bool sameSurfacings(const QList<history::Surfacing> &a, const QList<history::Surfacing> &b)
{
    auto sameFix = [](const history::Fix &x, const history::Fix &y) {
        auto same = [](double u, double v) { return u == v || (std::isnan(u) && std::isnan(v)); };
        return x.time == y.time && same(x.latitude, y.latitude) && same(x.longitude, y.longitude)
            && x.locationClass == y.locationClass && x.qc == y.qc;
    };
    auto same = [&](const history::Surfacing &x, const history::Surfacing &y) {
        const history::MessageCounts &c = x.counts, &d = y.counts;
        return x.id == y.id && x.argosId == y.argosId && x.firstMessage == y.firstMessage
            && x.lastMessage == y.lastMessage && x.profileNumber == y.profileNumber && c.expected == d.expected
            && c.received == d.received && c.good == d.good && c.repaired == d.repaired && c.missing == d.missing
            && c.counted == d.counted && x.warnings == y.warnings && x.properties.size() == y.properties.size()
            && x.profiles.size() == y.profiles.size()
            && std::equal(x.fixes.begin(), x.fixes.end(), y.fixes.begin(), y.fixes.end(), sameFix);
    };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

} // namespace

void FleetWindow::floatArrived()
{
    const FloatLoad load = floatWatcher_.result();
    if (load.argosId != wanted_)
        return;
    // Cycles selected before a reload of the same float stay selected, and
    // its table and map stay where the operator left them.
    const bool again = load.argosId == current_;
    struct Chosen
    {
        qint64 id;
        QDateTime first, last;
    };
    auto chosen = [this](int i) { return Chosen{surfacings_[i].id, surfacings_[i].firstMessage, surfacings_[i].lastMessage}; };
    QList<Chosen> keep;
    if (again)
        for (int i : selectedCycles())
            keep.append(chosen(i));
    // The cycle that the arrow keys step from.
    const QModelIndex cursor = again ? cyclesView_->currentIndex() : QModelIndex();
    const std::optional<Chosen> cursorCycle = cursor.isValid() ? std::optional(chosen(cursor.row())) : std::nullopt;
    const int cursorColumn = cursor.column();
    // A surfacing decoded again with passes that came later is recorded
    // anew: it is the one whose time it overlaps.
    auto same = [](const Chosen &k, const history::Surfacing &s) {
        return k.id == s.id
            || (k.first.isValid() && k.last.isValid() && s.firstMessage.isValid() && s.lastMessage.isValid()
                && s.firstMessage <= k.last && k.first <= s.lastMessage);
    };
    auto kept = [&keep, &same](const history::Surfacing &s) {
        return std::any_of(keep.cbegin(), keep.cend(), [&](const Chosen &k) { return same(k, s); });
    };
    const QPoint scrolled(cyclesView_->horizontalScrollBar()->value(), cyclesView_->verticalScrollBar()->value());
    const QHash<QString, int> widths = again ? columnWidths(cyclesView_) : QHash<QString, int>();
    const int row = fleetModel_->rowOf(load.argosId);
    const QString floatType = row >= 0 ? fleetModel_->rows()[row].summary.floatType : QString();
    // Every change of the store reads the float shown again; most change
    // nothing of it, and rebuilding its views would hold the window up
    // for nothing (a tenth of a second for a float of 300 cycles).
    const bool unchanged = again && load.error.isEmpty() && shownOk_ && floatType == shownType_
        && sameSurfacings(load.surfacings, surfacings_);
    current_ = load.argosId;
    surfacings_ = load.surfacings;
    shownType_ = floatType;
    shownOk_ = load.error.isEmpty();
    if (!load.error.isEmpty())
        statusBar()->showMessage(QStringLiteral("The cycles of %1 cannot be read now (%2).").arg(current_, load.error));

    if (!load.error.isEmpty()) {
        floatTitle_->setText(QStringLiteral("%1: its cycles could not be read").arg(current_));
    } else if (row >= 0) {
        const history::FloatSummary &f = fleetModel_->rows()[row].summary;
        floatTitle_->setText(QStringLiteral("%1  %2%3, %4 cycle%5")
                                 .arg(f.argosId, f.floatType,
                                      f.floatId.isEmpty() ? QString() : QStringLiteral(" float %1").arg(f.floatId))
                                 .arg(surfacings_.size())
                                 .arg(surfacings_.size() == 1 ? "" : "s"));
    } else {
        floatTitle_->setText(current_);
    }
    if (unchanged) {
        emit floatLoaded(current_);
        return;
    }
    {
        const QSignalBlocker block(cyclesView_->selectionModel());
        cyclesModel_->setSurfacings(surfacings_);
    }
    track_->setSurfacings(surfacings_, again);
    trends_->setSurfacings(surfacings_, floatType);
    profiles_->setSurfacings(surfacings_);
    if (again) {
        restoreColumnWidths(cyclesView_, widths);
    } else {
        cyclesView_->resizeColumnsToContents();
        if (cyclesView_->columnWidth(CyclesModel::Warnings) > 320)
            cyclesView_->setColumnWidth(CyclesModel::Warnings, 320);
    }

    QList<int> select;
    for (qsizetype i = 0; i < surfacings_.size(); ++i)
        if (kept(surfacings_[i]))
            select.append(int(i));
    if (select.isEmpty() && !surfacings_.isEmpty())
        select.append(int(surfacings_.size() - 1));
    selectCycles(select);
    if (cursorCycle)
        for (qsizetype i = 0; i < surfacings_.size(); ++i)
            if (same(*cursorCycle, surfacings_[i])) {
                const int column = std::clamp(cursorColumn, 0, cyclesModel_->columnCount() - 1);
                cyclesView_->selectionModel()->setCurrentIndex(cyclesModel_->index(int(i), column), QItemSelectionModel::NoUpdate);
                break;
            }
    if (again) {
        cyclesView_->horizontalScrollBar()->setValue(scrolled.x());
        cyclesView_->verticalScrollBar()->setValue(scrolled.y());
    }
    cyclesSelectionChanged();
    emit floatLoaded(current_);
}

QList<int> FleetWindow::selectedCycles() const
{
    QList<int> rows;
    for (const QModelIndex &index : cyclesView_->selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

QStringList FleetWindow::selectedFloats() const
{
    QStringList ids;
    for (const QModelIndex &index : fleetView_->selectionModel()->selectedRows())
        ids.append(index.data(FleetModel::ArgosIdRole).toString());
    return ids;
}

void FleetWindow::selectFloat(const QString &argosId)
{
    const int row = fleetModel_->rowOf(argosId);
    if (row < 0)
        return;
    const QModelIndex index = proxy_->mapFromSource(fleetModel_->index(row, 0));
    fleetView_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void FleetWindow::selectCycles(const QList<int> &cycles)
{
    QItemSelection selection;
    for (int row : cycles)
        if (row >= 0 && row < cyclesModel_->rowCount())
            selection.select(cyclesModel_->index(row, 0), cyclesModel_->index(row, 0));
    cyclesView_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The arrow keys go on from the last one chosen.
    if (!cycles.isEmpty() && cycles.last() >= 0 && cycles.last() < cyclesModel_->rowCount()) {
        cyclesView_->selectionModel()->setCurrentIndex(cyclesModel_->index(cycles.last(), 0), QItemSelectionModel::NoUpdate);
        cyclesView_->scrollTo(cyclesModel_->index(cycles.last(), 0));
    }
}

void FleetWindow::cyclesSelectionChanged()
{
    const QList<int> cycles = selectedCycles();
    track_->setSelectedCycles(cycles);
    trends_->setSelectedCycles(cycles);
    profiles_->setSelectedCycles(cycles);
}

void FleetWindow::importListings(const QStringList &paths)
{
    if (importWatcher_.isRunning() || paths.isEmpty())
        return;
    const std::optional<QString> location = source_->storeForWriting();
    if (!location) {
        say(QStringLiteral("The floats of %1 cannot be added to.").arg(source_->location()));
        return;
    }
    importAction_->setEnabled(false);
    news_.clear();
    // The worker holds no part of the window or its source: it may outlive both.
    importWatcher_.setFuture(QtConcurrent::run([location = *location, paths](QPromise<ImportDone> &promise) {
        ImportDone done;
        done.files = int(paths.size());
        QString error;
        const std::unique_ptr<history::Store> store = history::Store::open(location, &error);
        if (!store) {
            done.problems << error;
            promise.addResult(done);
            return;
        }
        const history::DecoderKit kit;
        promise.setProgressRange(0, done.files);
        for (qsizetype i = 0; i < paths.size() && !promise.isCanceled(); ++i) {
            const QString name = QFileInfo(paths[i]).fileName();
            promise.setProgressValueAndText(int(i), QStringLiteral("Importing %1 (%2 of %3)...").arg(name).arg(i + 1).arg(paths.size()));
            QByteArray listing;
            if (!history::readListingFile(paths[i], &listing, &error)) {
                done.problems << QStringLiteral("%1: cannot be read: %2").arg(name, error);
                continue;
            }
            history::RecordReport report;
            error.clear();
            switch (history::importListing(*store, kit, listing, QString(), &report, &error)) {
            case history::ImportOutcome::Recorded: done.imported++; break;
            case history::ImportOutcome::NoPass: done.withoutPasses++; break;
            case history::ImportOutcome::NotText:
                done.problems << QStringLiteral("%1: not a listing: it holds binary data, not text").arg(name);
                break;
            case history::ImportOutcome::DecodeFailed: done.problems << QStringLiteral("%1: %2").arg(name, error); break;
            case history::ImportOutcome::RecordFailed:
                done.problems << QStringLiteral("%1: not recorded: %2").arg(name, error);
                break;
            }
            done.recorded += report.recorded;
            done.updated += report.updated;
        }
        // An import that wrote nothing leaves the revision as others made
        // it: none of it is the window's own write.
        if (done.recorded + done.updated > 0)
            done.revision = store->revision();
        promise.addResult(done);
    }));
}

void FleetWindow::importFinished()
{
    importAction_->setEnabled(true);
    const ImportDone done = importWatcher_.result();
    QString summary = QStringLiteral("Imported %1 of %2: ").arg(done.imported).arg(counted(done.files, "file", "files"));
    if (done.recorded + done.updated == 0)
        summary += QStringLiteral("nothing new.");
    else
        summary += QStringLiteral("%1 recorded, %2 updated.").arg(counted(done.recorded, "surfacing", "surfacings")).arg(done.updated);
    if (done.withoutPasses > 0)
        summary.insert(summary.size() - 1, QStringLiteral("; %1 held no Argos pass").arg(counted(done.withoutPasses, "file", "files")));
    ownWrite(done.revision);
    news_ = summary;
    if (done.recorded + done.updated > 0)
        reloadFleet();
    else
        statusBar()->showMessage(summary);
    if (!done.problems.isEmpty()) {
        auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Float History"),
                                    done.problems.size() == 1 ? done.problems.first()
                                                              : QStringLiteral("%1 files were not imported, or not wholly.")
                                                                    .arg(done.problems.size()),
                                    QMessageBox::Ok, this);
        if (done.problems.size() > 1)
            box->setDetailedText(done.problems.join(u'\n'));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    emit imported(summary, done.problems);
}

void FleetWindow::chooseImport()
{
    auto *dialog = new QFileDialog(this, QStringLiteral("Import Listings"), rememberedFolder(QStringLiteral("importFolder")),
                                   QStringLiteral("Listings (*.txt *.csv *.xml *.log *.eml);;All files (*)"));
    dialog->setObjectName(QStringLiteral("importListingsDialog"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList &paths) {
        rememberFolder(QStringLiteral("importFolder"), paths.value(0));
        importListings(paths);
    });
    dialog->open();
}

void FleetWindow::decodeSelectedCycles()
{
    const QList<int> cycles = selectedCycles();
    if (cycles.isEmpty()) {
        say(QStringLiteral("Select the cycles to decode first."));
        return;
    }
    if (passesWatcher_.isRunning())
        return;
    QList<qint64> ids;
    for (int c : cycles)
        ids.append(surfacings_.at(c).id);
    QString type;
    if (const int row = fleetModel_->rowOf(current_); row >= 0)
        type = fleetModel_->rows().at(row).summary.floatType;
    passesWatcher_.setProperty("floatType", type);
    passesWatcher_.setProperty("what", QStringLiteral("%1 of %2").arg(cycles.size() == 1 ? QStringLiteral("a cycle") : counted(cycles.size(), "cycle", "cycles"), current_));
    passesWatcher_.setFuture(QtConcurrent::run(source_->readers(), [source = source_, ids]() -> QPair<QString, QString> {
        QString listing, error;
        for (qint64 id : ids) {
            const QStringList texts = source->passTexts(id, &error);
            if (!error.isEmpty())
                return {QString(), QStringLiteral("The messages of these cycles cannot be read now (%1).").arg(error)};
            // Every stored surfacing has passes, and an ID is never given
            // again: none means it was removed, or decoded again, since it was read.
            if (texts.isEmpty())
                return {QString(), QStringLiteral("These cycles changed in the history since they were read;"
                                                  " choose them again once they are shown anew.")};
            listing += texts.join(QString());
        }
        if (listing.isEmpty())
            return {QString(), QStringLiteral("The history keeps no messages of these cycles.")};
        return {listing, QString()};
    }));
}

void FleetWindow::removeFloats(const QStringList &argosIds)
{
    const std::optional<QString> location = source_->storeForWriting();
    if (removeWatcher_.isRunning() || argosIds.isEmpty() || !location)
        return;
    removeAction_->setEnabled(false);
    say(QStringLiteral("Removing..."));
    removeWatcher_.setFuture(QtConcurrent::run([location = *location, argosIds]() -> RemoveDone {
        QString error;
        const std::unique_ptr<history::Store> store = history::Store::open(location, &error, history::Store::Missing::Fail);
        QList<QPair<QString, int>> removed;
        if (!store || !store->removeFloats(argosIds, &removed, &error))
            return {QString(), QStringLiteral("Nothing was removed: %1").arg(error)};
        int surfacings = 0;
        for (const auto &r : std::as_const(removed))
            surfacings += r.second;
        return {QStringLiteral("Removed %1 (%2).")
                    .arg(removed.size() == 1 ? QStringLiteral("float %1").arg(removed.first().first) : counted(removed.size(), "float", "floats"),
                         counted(surfacings, "surfacing", "surfacings")),
                QString(), store->revision()};
    }));
}

void FleetWindow::chooseRemove()
{
    const QStringList ids = selectedFloats();
    if (ids.isEmpty()) {
        say(QStringLiteral("Select the floats to remove first."));
        return;
    }
    if (!source_->storeForWriting()) {
        say(QStringLiteral("The floats of %1 cannot be removed.").arg(source_->location()));
        return;
    }
    int cycles = 0;
    for (const QString &id : ids)
        if (const int row = fleetModel_->rowOf(id); row >= 0)
            cycles += fleetModel_->rows().at(row).summary.surfacings;
    const bool one = ids.size() == 1;
    const QString cyclesText = cycles == 1 ? QStringLiteral("one cycle") : counted(cycles, "cycle", "cycles");
    auto *question = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("Remove Selected Floats"),
        one ? QStringLiteral("Remove float %1 and its %2 from the history?").arg(ids.first(), cyclesText)
            : QStringLiteral("Remove %1 floats and their %2 from the history?").arg(ids.size()).arg(cyclesText),
        QMessageBox::Cancel, this);
    question->setInformativeText(
        QStringLiteral("No one who reads %1 will see %2 any more. A listing of %2 imported or decoded again records %2 anew.")
            .arg(QDir::toNativeSeparators(source_->location()), one ? QStringLiteral("it") : QStringLiteral("them")));
    QPushButton *remove = question->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
    question->setDefaultButton(QMessageBox::Cancel);
    question->setAttribute(Qt::WA_DeleteOnClose);
    connect(question, &QMessageBox::finished, this, [this, question, remove, ids] {
        if (question->clickedButton() == remove)
            removeFloats(ids);
    });
    question->open();
}

void FleetWindow::exportSelected(history::ExportFormat format, const QString &path)
{
    exportWatcher_.setProperty("path", path);
    say(QStringLiteral("Exporting..."));
    exportWatcher_.setFuture(QtConcurrent::run(source_->readers(), [source = source_, ids = selectedFloats(), format, path] {
        QString error;
        QList<history::FloatSummary> floats;
        QList<history::Surfacing> surfacings;
        // Each read says how it went: a float whose cycles could not be
        // read must not go missing from a file said to be exported.
        const QList<history::FloatSummary> all = source->floats(&error);
        for (qsizetype i = 0; i < all.size() && error.isEmpty(); ++i)
            if (ids.contains(all[i].argosId)) {
                floats.append(all[i]);
                surfacings += source->surfacings(all[i].argosId, &error);
            }
        if (!error.isEmpty())
            return QStringLiteral("Nothing was exported: the history cannot be read now (%1).").arg(error);
        const QByteArray bytes = history::exportFleet(format, floats, surfacings);
        if (const QString why = history::saveWhole(path, bytes); !why.isEmpty())
            return QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(path), why);
        return QString();
    }));
}

QString FleetWindow::saveCurrentView(const QString &path)
{
    QWidget *view = nullptr;
    switch (tabs_->currentIndex()) {
    case CyclesTab: view = cyclesView_; break;
    case TrackTab: view = track_; break;
    case TrendsTab: view = trends_->figure(); break;
    case ProfilesTab: view = profiles_->figure(); break;
    }
    if (!view)
        return QStringLiteral("There is no view to save.");
    // Made in memory, then written whole, as an export is: a disk that
    // takes only part of it leaves the file before and says why.
    const QByteArray format = pictureFormat(path);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (format == "svg") {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(view->size());
        svg.setViewBox(QRect(QPoint(0, 0), view->size()));
        svg.setTitle(QStringLiteral("%1 %2").arg(current_, tabs_->tabText(tabs_->currentIndex()).remove(u'&')));
        QPainter painter;
        if (painter.begin(&svg)) {
            view->render(&painter);
            painter.end();
        }
    } else if (!view->grab().save(&buffer, format.isEmpty() ? "png" : format.constData())) {
        bytes.clear();
    }
    if (bytes.isEmpty())
        return QStringLiteral("Could not write %1.").arg(QDir::toNativeSeparators(path));
    if (const QString why = history::saveWhole(path, bytes); !why.isEmpty())
        return QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(path), why);
    return {};
}

void FleetWindow::chooseExport()
{
    if (selectedFloats().isEmpty()) {
        say(QStringLiteral("Select the floats to export first."));
        return;
    }
    QStringList filters;
    for (const ExportChoice &c : exportChoices())
        filters.append(QStringLiteral("%1 (*.%2)").arg(c.label, history::exportFileSuffix(c.format)));
    auto *dialog = new QFileDialog(this, QStringLiteral("Export Selected Floats"),
                                   QDir(rememberedFolder(QStringLiteral("exportFolder"))).filePath(QStringLiteral("floats.geojson")),
                                   filters.join(QStringLiteral(";;")));
    dialog->setObjectName(QStringLiteral("exportDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this, dialog, filters](const QString &path) {
        rememberFolder(QStringLiteral("exportFolder"), path);
        const history::ExportFormat filtered =
            exportChoices().at(std::max<qsizetype>(0, filters.indexOf(dialog->selectedNameFilter()))).format;
        // A suffix typed into the name says the format more surely than the
        // filter, which the operator may not have looked at.
        const QString suffix = QFileInfo(path).suffix().toLower();
        std::optional<history::ExportFormat> named;
        if (suffix == history::exportFileSuffix(filtered))
            named = filtered; // of the CSV formats, the one the filter says
        else
            for (const ExportChoice &c : exportChoices())
                if (!named && history::exportFileSuffix(c.format) == suffix)
                    named = c.format;
        if (named)
            exportSelected(*named, path);
        else if (const QString suffixed = path + u'.' + history::exportFileSuffix(filtered); mayWrite(this, suffixed))
            exportSelected(filtered, suffixed);
    });
    dialog->open();
}

void FleetWindow::chooseSaveView()
{
    const QString name = QStringLiteral("%1-%2.png").arg(current_.isEmpty() ? QStringLiteral("fleet") : current_,
                                                         tabs_->tabText(tabs_->currentIndex()).remove(u'&').toLower());
    auto *dialog = new QFileDialog(this, QStringLiteral("Save View as Picture"),
                                   QDir(rememberedFolder(QStringLiteral("exportFolder"))).filePath(name),
                                   QStringLiteral("PNG image (*.png);;SVG drawing (*.svg)"));
    dialog->setObjectName(QStringLiteral("saveViewDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this, dialog](QString path) {
        rememberFolder(QStringLiteral("exportFolder"), path);
        const QString typed = path;
        const QString suffix = QFileInfo(path).suffix().toLower();
        QString instead;
        if (suffix.isEmpty()) {
            path += dialog->selectedNameFilter().startsWith(QLatin1String("SVG")) ? QStringLiteral(".svg") : QStringLiteral(".png");
        } else if (pictureFormat(path).isEmpty()) {
            path += QStringLiteral(".png");
            instead = QStringLiteral(" as PNG: .%1 pictures cannot be written here").arg(suffix);
        }
        if (path != typed && !mayWrite(this, path))
            return;
        const QString error = saveCurrentView(path);
        say(error.isEmpty() ? QStringLiteral("Saved %1%2.").arg(QDir::toNativeSeparators(path), instead) : error);
    });
    dialog->open();
}

void FleetWindow::saveSettings() const
{
    QSettings settings;
    settings.beginGroup(settingsGroup());
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("splitter"), splitter_->saveState());
}

namespace {

QStringList droppedFiles(const QMimeData *mime)
{
    QStringList paths;
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return history::listingFiles(paths, QDir());
}

} // namespace

void FleetWindow::dragEnterEvent(QDragEnterEvent *event)
{
    dragMoveEvent(event);
}

void FleetWindow::dragMoveEvent(QDragMoveEvent *event)
{
    if (!importAction_->isEnabled() || droppedFiles(event->mimeData()).isEmpty())
        return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void FleetWindow::dropEvent(QDropEvent *event)
{
    const QStringList paths = droppedFiles(event->mimeData());
    if (paths.isEmpty() || !importAction_->isEnabled())
        return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    importListings(paths);
}

void FleetWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (auto *store = qobject_cast<StoreSource *>(source_.get()))
        store->setPolling(true);
}

void FleetWindow::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    if (auto *store = qobject_cast<StoreSource *>(source_.get()); store && !event->spontaneous())
        store->setPolling(false);
}

void FleetWindow::closeEvent(QCloseEvent *event)
{
    saveSettings();
    QMainWindow::closeEvent(event);
}

FleetWindow *showFleetWindow(QWidget *owner)
{
    auto *window = owner ? owner->findChild<FleetWindow *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!window)
        // A read still running when the window goes holds the source last:
        // the source, a QObject with a timer of this thread, is deleted here.
        window = new FleetWindow(std::shared_ptr<StoreSource>(new StoreSource(), [](StoreSource *s) { s->deleteLater(); }),
                                 owner);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace fleet
