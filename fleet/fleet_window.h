#pragma once

#include "export.h"
#include "fleet_model.h"

#include <QFutureWatcher>
#include <QMainWindow>

#include <memory>

QT_BEGIN_NAMESPACE
class QAction;
class QLabel;
class QLineEdit;
class QSplitter;
class QTabWidget;
class QTableView;
class QTimer;
QT_END_NAMESPACE

namespace fleet {

class CyclesModel;
class ProfilesView;
class TrackView;
class TrendsView;

// The export formats as the save dialog offers them.
struct ExportChoice
{
    history::ExportFormat format;
    QString label;
};
const QList<ExportChoice> &exportChoices();

// The fleet on the left, one float's cycles, track, trends and profiles on
// the right. Reads the source on worker threads, never on the window's.
class FleetWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit FleetWindow(std::shared_ptr<FleetSource> source, QWidget *parent = nullptr);
    ~FleetWindow() override;

    // The tabs on the right, in order.
    enum Tab { CyclesTab, TrackTab, TrendsTab, ProfilesTab };

    QTableView *fleetTable() const { return fleetView_; }
    QLineEdit *filter() const { return filter_; }
    FleetModel *fleetModel() const { return fleetModel_; }
    FleetFilterModel *fleetProxy() const { return proxy_; }
    QLabel *floatTitle() const { return floatTitle_; } // over the tabs: the float they show
    QTabWidget *tabs() const { return tabs_; }
    QTableView *cyclesTable() const { return cyclesView_; }
    CyclesModel *cyclesModel() const { return cyclesModel_; }
    TrackView *track() const { return track_; }
    TrendsView *trends() const { return trends_; }
    ProfilesView *profiles() const { return profiles_; }

    QString currentFloat() const { return current_; }
    const QList<history::Surfacing> &surfacings() const { return surfacings_; }
    // Indexes into surfacings(), ascending.
    QList<int> selectedCycles() const;
    QStringList selectedFloats() const;
    void selectFloat(const QString &argosId);
    void selectCycles(const QList<int> &cycles);

    // Decodes the listing files and records them in the store, as `tolvane
    // import` does, on a worker thread; emits imported() when done.
    void importListings(const QStringList &paths);
    // Reads the messages of the selected cycles (on a worker thread) and
    // asks for them to be decoded again: decodeRequested().
    void decodeSelectedCycles();
    // Takes the floats out of the store, as `tolvane remove` does, on a
    // worker thread; emits removed() when done. chooseRemove() asks first.
    void removeFloats(const QStringList &argosIds);
    // Writes the selected floats in the format, as `tolvane export` does;
    // reads the source on a worker thread and emits exported() when done.
    void exportSelected(history::ExportFormat format, const QString &path);
    // The current tab's plot, map or table, as SVG when the name ends in
    // ".svg", else in the picture format that the name's suffix names where
    // Qt writes it, else as PNG. Returns an error sentence, or nothing.
    QString saveCurrentView(const QString &path);
    // Tolvane's window did not take what decodeRequested() asked, for `why`.
    void decodeRefused(const QString &why);

signals:
    void fleetLoaded();
    // The overdue marks are set: the usual cycle of every float is known.
    void overdueMarked();
    void floatLoaded(const QString &argosId);
    void exported(const QString &path, const QString &error);
    // `summary` as the status bar shows it; a line for each file that was
    // not imported, or not wholly.
    void imported(const QString &summary, const QStringList &problems);
    // `summary` as the status bar shows it, or `error`.
    void removed(const QString &summary, const QString &error);
    // The messages of cycles of a float, as a listing, for Tolvane's window
    // to decode as `floatType` ("APEX V1", ...): their data file and graph.
    void decodeRequested(const QString &listing, const QString &floatType);

protected:
    void closeEvent(QCloseEvent *event) override;
    // A window closed (kept for the next Ctrl+H) looks at the store no more;
    // shown again, it reads what changed meanwhile.
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    // Listing files, or folders of them, dropped on the window are imported.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void buildMenus();
    void reloadFleet();
    void fleetArrived();
    void loadFloat(const QString &argosId);
    void clearFloat();
    void floatArrived();
    void cyclesSelectionChanged();
    void fleetSelectionChanged();
    void chooseImport();
    void importFinished();
    void chooseRemove();
    void chooseExport();
    void chooseSaveView();
    void saveSettings() const;
    // A status of the operator's doing, which takes the place of the news.
    void say(const QString &text);
    // The window's own write left the store at `revision`.
    void ownWrite(qint64 revision);

    struct FloatLoad
    {
        QString argosId;
        QList<history::Surfacing> surfacings;
        QString error;
    };
    struct ImportDone
    {
        int files = 0;
        int imported = 0; // files whose floats are in the store
        int withoutPasses = 0; // no failure: a day may bring none
        int recorded = 0; // surfacings
        int updated = 0;
        QStringList problems;
        qint64 revision = -1; // the store's once written
    };
    struct RemoveDone
    {
        QString summary;
        QString error;
        qint64 revision = -1;
    };
    struct FleetLoad
    {
        QList<FleetRow> rows;
        QString error;
    };

    std::shared_ptr<FleetSource> source_;
    QSplitter *splitter_;
    QLineEdit *filter_;
    QTableView *fleetView_;
    FleetModel *fleetModel_;
    FleetFilterModel *proxy_;
    QLabel *floatTitle_;
    QTabWidget *tabs_;
    QTableView *cyclesView_;
    CyclesModel *cyclesModel_;
    TrackView *track_;
    TrendsView *trends_;
    ProfilesView *profiles_;
    QTimer *clock_;
    QTimer *reloadSoon_;

    QFutureWatcher<FleetLoad> fleetWatcher_;
    QFutureWatcher<FloatLoad> floatWatcher_;
    QFutureWatcher<QHash<QString, std::optional<qint64>>> cyclesWatcher_;
    QFutureWatcher<QString> exportWatcher_;
    QFutureWatcher<ImportDone> importWatcher_;
    QAction *importAction_ = nullptr;
    QFutureWatcher<RemoveDone> removeWatcher_;
    QFutureWatcher<QPair<QString, QString>> passesWatcher_; // listing, error
    QAction *removeAction_ = nullptr;
    bool reloadAgain_ = false;
    // The outcome of the last import or removal: it heads the status bar,
    // the fleet read again under it, until something newer comes.
    QString news_;
    QString current_;
    QString wanted_; // the float being loaded
    QList<history::Surfacing> surfacings_;
    // The float type that the views were built for, and whether its cycles
    // were read whole.
    QString shownType_;
    bool shownOk_ = false;
};

// The one Float History window of `owner`, made on first use and raised
// after, reading the history store that the command line reads.
FleetWindow *showFleetWindow(QWidget *owner);

} // namespace fleet
