#pragma once

// Start-up's decision when the guard against a second instance is not this instance's
// alone: another instance holds it, or it could not be made at all.

#include <QString>
#include <cstdio>

#include "platform/system/InstanceGuard.h"
#include "platform/ui/MessageBox.h"

namespace ruvo::app {

// The question: "the program has already been started; start it again?", a warning with
// Yes and Cancel, Yes the default.
inline ui::MessageRequest RunAgainQuestion() {
    ui::MessageRequest question;
    question.caption = QStringLiteral("Warning");
    question.text = QStringLiteral("برنامه قبلا اجرا شده دوباره اجرا شود؟");
    question.icon = ui::Icon::Warning;
    question.buttons = {ui::Button::Yes, ui::Button::Cancel};
    question.defaultButton = ui::Button::Yes;
    return question;
}

// Whether this instance goes on. With a screen the operator is asked, and only Yes lets
// it run. Without one nobody can answer: a guard held by another instance keeps this one
// from starting, while a guard that could not be made lets it run, since refusing would
// leave a machine without a screen without its print server. Either way stderr says so.
inline bool MayRunBesideOthers(sys::InstanceGuard::Result guard, bool screen,
                               const QString& failure) {
    if (screen) return ui::Show(RunAgainQuestion()) == ui::Button::Yes;
    if (guard == sys::InstanceGuard::Result::NotMade) {
        std::fprintf(stderr,
                     "ruvo-print-server: the guard against a second instance could not be made "
                     "(%s); there is no screen to ask, so this instance runs without it.\n",
                     qPrintable(failure.isEmpty() ? QStringLiteral("unknown reason") : failure));
        return true;
    }
    std::fputs(
        "ruvo-print-server: another instance runs and there is no screen to ask "
        "whether to run again; not starting.\n",
        stderr);
    return false;
}

}  // namespace ruvo::app
