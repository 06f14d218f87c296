#include "history_hook.h"

#include "main_form.h"
#include "recorder.h"

#include <QStatusBar>

void recordRunsOf(MainForm &form, history::Recorder &recorder)
{
    QObject::connect(&form, &MainForm::runCompleted, &recorder, &history::Recorder::recordRun);
    QObject::connect(&recorder, &history::Recorder::recorded, &form,
                     [&form](const QString &status) { form.statusBar()->showMessage(status); });
}
