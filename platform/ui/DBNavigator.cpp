/*
 * Builds a row of five tool buttons from kLooks, and each click calls Run with its Action. Run
 * applies the action to the store::Table behind the TableModel given to SetDataSource.
 * UpdateButtons enables buttons from that table's activity, edit state and record count. It runs
 * after construction, after each data-source change, after each action, and on the model's state
 * and current-row signals.
 */
#include "platform/ui/DBNavigator.h"

#include <QHBoxLayout>
#include <QToolButton>

#include "platform/ui/MessageBox.h"
#include "platform/ui/TableModel.h"

namespace ruvo::ui {
namespace {

struct ButtonLook {
    const char* objectName;
    const char16_t* glyph;
    const char* hint;
};

constexpr ButtonLook kLooks[] = {
    {"nbInsert", u"+", "Insert record"},    {"nbDelete", u"\u2212", "Delete record"},
    {"nbEdit", u"\u25B2", "Edit record"},   {"nbPost", u"\u2713", "Post edit"},
    {"nbCancel", u"\u2715", "Cancel edit"},
};

}  // namespace

DBNavigator::DBNavigator(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The loop index doubles as the Action value, so kLooks, buttons_ and the enum must keep one
    // order: index 1 is Delete.
    for (int i = 0; i < 5; ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(kLooks[i].objectName));
        b->setText(QString::fromUtf16(kLooks[i].glyph));
        b->setToolTip(QString::fromLatin1(kLooks[i].hint));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(b);
        buttons_[i] = b;
        const auto action = static_cast<Action>(i);
        connect(b, &QToolButton::clicked, this, [this, action] { Run(action); });
    }
    // With no data source yet, every button starts disabled.
    UpdateButtons();
}

void DBNavigator::SetDataSource(TableModel* model) {
    // Dropping the old connections first means an earlier model no longer drives the buttons, and
    // setting the same model twice doesn't connect twice.
    disconnect(stateConnection_);
    disconnect(rowsConnection_);
    model_ = model;
    if (model_) {
        stateConnection_ =
            connect(model_, &TableModel::stateChanged, this, &DBNavigator::UpdateButtons);
        rowsConnection_ =
            connect(model_, &TableModel::currentRowChanged, this, &DBNavigator::UpdateButtons);
    }
    UpdateButtons();
}

void DBNavigator::Run(Action action) {
    // Without a model, or a model with no data set, a click does nothing.
    store::Table* table = model_ ? model_->DataSet() : nullptr;
    if (!table) return;
    RunGuarded(
        [&] {
            switch (action) {
                case Action::Insert:
                    table->Append();
                    break;
                case Action::Delete: {
                    MessageRequest question;
                    question.caption = QStringLiteral("Confirm");
                    question.text = QStringLiteral("Delete selected record?");
                    question.icon = Icon::Question;
                    question.buttons = {Button::Ok, Button::Cancel};
                    question.defaultButton = Button::Ok;
                    // The record is deleted only when the answer is OK; Cancel or closing the box
                    // leaves the table as it was.
                    if (Show(question, window()) == Button::Ok) table->Delete();
                    break;
                }
                case Action::Edit:
                    table->Edit();
                    break;
                case Action::Post:
                    table->Post();
                    break;
                case Action::Cancel:
                    table->Cancel();
                    break;
            }
        },
        window());
    // Runs whether or not the action succeeded, so the buttons match whatever state the table was
    // left in.
    UpdateButtons();
}

void DBNavigator::UpdateButtons() {
    const store::Table* table = model_ ? model_->DataSet() : nullptr;
    const bool active = table && table->Active();
    // Post and Cancel only make sense while a record is being edited or inserted.
    const bool changing = active && (table->GetState() == store::Table::State::Edit ||
                                     table->GetState() == store::Table::State::Insert);
    // Delete and Edit need at least one record; an inactive table counts as empty.
    const bool hasRows = active && table->RecordCount() > 0;
    ButtonOf(Action::Insert)->setEnabled(active);
    ButtonOf(Action::Delete)->setEnabled(hasRows);
    // Edit stays off while a change is open, so that it can't be started twice.
    ButtonOf(Action::Edit)->setEnabled(hasRows && !changing);
    ButtonOf(Action::Post)->setEnabled(changing);
    ButtonOf(Action::Cancel)->setEnabled(changing);
}

}  // namespace ruvo::ui
