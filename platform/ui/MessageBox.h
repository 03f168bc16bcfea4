#pragma once

#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace ruvo::ui {

enum class Icon { None, Error, Warning, Question, Information };
enum class Button { None, Ok, Cancel, Yes, No, Close };

// One modal message box as the program asks for it. Every box of the program goes
// through Show(), so a test can answer it without a modal loop.
struct MessageRequest {
    QString caption;
    QString text;
    Icon icon = Icon::None;
    std::vector<Button> buttons{Button::Ok};
    Button defaultButton = Button::Ok;
};

// Shows the box modally and returns the button pressed; Button::None when it was closed
// without a choice.
Button Show(const MessageRequest& request, QWidget* parent = nullptr);

// The application's standard error box: the failure's message (a full stop added when its
// last character sorts after the full stop), the application's title as caption, an error
// icon and an OK button. An empty message gives a box without text.
void ShowException(const QString& message, QWidget* parent = nullptr);
QString StandardErrorText(const QString& message);

// Runs a window event's handler the way the framework's default handler would: a failure
// that escapes it is shown in the standard error box (an empty box for a failure that is
// not a std::exception), and the program goes on.
void RunGuarded(const std::function<void()>& handler, QWidget* parent = nullptr);

// Test seam: while an answerer is set, Show() records the request and returns its answer
// instead of opening a window. Set an empty function to go back to real boxes.
using Answerer = std::function<Button(const MessageRequest&)>;
void SetAnswerer(Answerer answerer);

}  // namespace ruvo::ui
