#pragma once

#include "decoder_run.h"
#include "float_choice.h"

#include <QObject>

class QActionGroup;
class QMenu;
class QPlainTextEdit;

// Which of the last run's floats Text Data and SVG Graph open: chosen in a
// menu of the run's floats, or by placing the cursor on a float's lines in
// a read-out panel; the last float by default.
class FloatChooser : public QObject
{
    Q_OBJECT
public:
    FloatChooser(QMenu *menu, QList<QPlainTextEdit *> panels, QObject *parent = nullptr);

    // After a run that filled the panels: its floats, from the float status
    // panel's text, and when it wrote its files. The last becomes current.
    void runCompleted(const QString &floatStatus, const WrittenSpan &written = {});
    // Floats shown without a run of this session (panels restored from an
    // earlier one), with the one that was current then, and when their run
    // wrote its files where that is known.
    void showFloats(const QString &floatStatus, const QString &current, const WrittenSpan &written = {});

    const QList<DecodedFloat> &floats() const { return floats_; }
    // The current float's Argos ID; "" when the run found none.
    QString current() const { return current_; }
    // The last run completed and decoded no float.
    bool runFoundNoFloat() const { return runFoundNoFloat_; }
    // The float is one that a run of this window decoded last, or one of
    // panels restored from an earlier session that knows when their run
    // wrote its files.
    bool decodedInLastRun(const QString &argosId) const;
    // When the run of the panels wrote its files; invalid times for panels
    // restored from an earlier session that does not know.
    WrittenSpan lastRunWritten() const { return fromRun_ ? written_ : WrittenSpan(); }
    void choose(const QString &argosId);

signals:
    // The current float is another; not sent when a run found none.
    void currentChanged(const QString &argosId);
    // The operator chose a float: its description, for the status bar.
    void chosen(const QString &description);

private:
    void setFloats(const QString &floatStatus, const QString &current);
    void cursorMoved(QPlainTextEdit *panel);

    QMenu *menu_;
    QActionGroup *group_;
    QList<DecodedFloat> floats_;
    QString current_;
    bool runFoundNoFloat_ = false;
    bool fromRun_ = false; // the floats are a run's
    WrittenSpan written_;
};
