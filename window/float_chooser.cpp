#include "float_chooser.h"

#include <QActionGroup>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextBlock>

FloatChooser::FloatChooser(QMenu *menu, QList<QPlainTextEdit *> panels, QObject *parent)
    : QObject(parent), menu_(menu), group_(new QActionGroup(this))
{
    group_->setExclusive(true);
    menu_->setEnabled(false);
    for (QPlainTextEdit *panel : panels)
        connect(panel, &QPlainTextEdit::cursorPositionChanged, this, [this, panel] { cursorMoved(panel); });
}

void FloatChooser::setFloats(const QString &floatStatus, const QString &current)
{
    floats_ = decodedFloats(floatStatus);
    menu_->clear();
    for (QAction *action : group_->actions())
        group_->removeAction(action);
    for (const DecodedFloat &decoded : std::as_const(floats_)) {
        QAction *action = menu_->addAction(floatName(decoded).replace(u'&', QStringLiteral("&&")));
        action->setCheckable(true);
        action->setData(decoded.argosId);
        group_->addAction(action);
        connect(action, &QAction::triggered, this, [this, id = decoded.argosId] { choose(id); });
    }
    menu_->setEnabled(!floats_.isEmpty());
    const QString was = current_;
    current_.clear();
    if (floats_.isEmpty())
        return;
    qsizetype chosen = floats_.size() - 1; // as the Argos ID box has always held: the run's last float
    for (qsizetype i = 0; i < floats_.size(); ++i)
        if (floats_[i].argosId == current)
            chosen = i;
    current_ = floats_[chosen].argosId;
    group_->actions()[chosen]->setChecked(true);
    if (current_ != was)
        emit currentChanged(current_);
}

void FloatChooser::runCompleted(const QString &floatStatus, const WrittenSpan &written)
{
    written_ = written;
    setFloats(floatStatus, {});
    runFoundNoFloat_ = floats_.isEmpty();
    fromRun_ = true;
}

void FloatChooser::showFloats(const QString &floatStatus, const QString &current, const WrittenSpan &written)
{
    setFloats(floatStatus, current);
    fromRun_ = written.from.isValid() && written.to.isValid();
    // A run known to have written its files, and no float in its panels.
    runFoundNoFloat_ = fromRun_ && floats_.isEmpty();
    written_ = fromRun_ ? written : WrittenSpan();
}

bool FloatChooser::decodedInLastRun(const QString &argosId) const
{
    return fromRun_ && std::any_of(floats_.cbegin(), floats_.cend(),
                                   [&](const DecodedFloat &decoded) { return decoded.argosId == argosId; });
}

void FloatChooser::choose(const QString &argosId)
{
    const auto found = std::find_if(floats_.cbegin(), floats_.cend(),
                                    [&](const DecodedFloat &decoded) { return decoded.argosId == argosId; });
    if (found == floats_.cend())
        return;
    const QList<QAction *> actions = group_->actions();
    actions[found - floats_.cbegin()]->setChecked(true);
    if (current_ == argosId)
        return;
    current_ = argosId;
    emit currentChanged(argosId);
    emit chosen(floatDescription(*found));
}

void FloatChooser::cursorMoved(QPlainTextEdit *panel)
{
    // Only the operator's own moves choose: a run filling the panels moves
    // their cursors too.
    if (!panel->hasFocus() || floats_.isEmpty())
        return;
    // Up from the cursor's line to the float's first line.
    for (QTextBlock block = panel->textCursor().block(); block.isValid(); block = block.previous()) {
        if (const auto id = argosIdOfLine(block.text())) {
            choose(*id);
            return;
        }
    }
}
