#include "Platform/UI/Alert.h"

#include "Platform/UI/AlertSheet.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Window.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <cassert>
#include <cstdio>
#include <exception>
#include <memory>

namespace quix::app {

namespace {

struct OnScreen {
    Alert alert;
    // A desktop message box, or a sheet inside a window.
    QPointer<QMessageBox> box;
    std::vector<QPointer<QAbstractButton>> buttons;
    std::unique_ptr<Window> sheet;
    Window* parent { nullptr };
    std::shared_ptr<AlertSheetView> sheetView;
};

// The alerts up now, oldest first. Main thread only. They end with the
// application object (their windows cannot outlive it), and the list itself
// is never destroyed, so that nothing of it runs after Qt is gone.
std::vector<std::shared_ptr<OnScreen>>& onScreen()
{
    static auto* alerts = new std::vector<std::shared_ptr<OnScreen>>();
    static QPointer<QCoreApplication> watched;
    if (QCoreApplication* application = QCoreApplication::instance(); application && watched != application) {
        watched = application;
        QObject::connect(application, &QObject::destroyed, [] { alerts->clear(); });
    }
    return *alerts;
}

void forget(const OnScreen* entry)
{
    auto& alerts = onScreen();
    std::erase_if(alerts, [entry](const auto& candidate) { return candidate.get() == entry; });
}

QMessageBox::Icon iconFor(Alert::Style style)
{
    switch (style) {
    case Alert::Style::Warning: return QMessageBox::Warning;
    case Alert::Style::Informational: return QMessageBox::Information;
    case Alert::Style::Critical: return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

} // namespace

void Alert::beginSheetModal(Window* window, std::function<void(int response)> completion) const
{
    auto entry = std::make_shared<OnScreen>();
    entry->alert = *this;
    if (entry->alert.buttons_.empty())
        entry->alert.buttons_.push_back("OK");

    // Over a window that can take a sheet: a sheet inside it.
    if (window && !window->attachedSheet() && !window->isSheet()) {
        const OnScreen* key = entry.get();
        auto finish = [key, window, completion](int response) {
            for (const auto& shown : onScreen()) {
                if (shown.get() != key)
                    continue;
                // Keep the sheet alive until this click has unwound.
                std::shared_ptr<OnScreen> keep = shown;
                forget(key);
                if (keep->sheet)
                    window->endSheet(*keep->sheet, response);
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [keep] {}, Qt::QueuedConnection);
                break;
            }
            try {
                if (completion)
                    completion(response);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "Alert completion failed: %s\n", error.what());
            }
        };
        entry->sheetView = std::make_shared<AlertSheetView>(entry->alert, finish);
        const Rect sheetFrame = entry->sheetView->frame();
        entry->sheet = std::make_unique<Window>(sheetFrame, Window::Titled);
        entry->sheet->setContentView(entry->sheetView);
        entry->sheet->makeFirstResponder(entry->sheetView.get());
        entry->parent = window;
        onScreen().push_back(entry);
        window->beginSheet(*entry->sheet, nullptr);
        return;
    }

    assert(qobject_cast<QApplication*>(QCoreApplication::instance()));

    auto* box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(iconFor(style));
    box->setText(QString::fromStdString(messageText));
    box->setInformativeText(QString::fromStdString(informativeText));
    box->setWindowModality(Qt::ApplicationModal);
    for (const std::string& title : entry->alert.buttons_) {
        const auto role = entry->buttons.empty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
        entry->buttons.emplace_back(box->addButton(QString::fromStdString(title), role));
    }
    box->setDefaultButton(qobject_cast<QPushButton*>(entry->buttons.front().data()));
    entry->box = box;
    onScreen().push_back(entry);

    const OnScreen* key = entry.get();
    QObject::connect(box, &QMessageBox::buttonClicked, box,
        [key, completion = std::move(completion)](QAbstractButton* clicked) {
            int response = firstButtonReturn;
            for (const auto& entry : onScreen()) {
                if (entry.get() != key)
                    continue;
                for (std::size_t i = 0; i < entry->buttons.size(); ++i)
                    if (entry->buttons[i] == clicked)
                        response = firstButtonReturn + static_cast<int>(i);
            }
            forget(key);
            // Exceptions never unwind through Qt's event loop.
            try {
                if (completion)
                    completion(response);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "Alert completion failed: %s\n", error.what());
            }
        });
    QObject::connect(box, &QObject::destroyed, [key] { forget(key); });
    box->open();
}

std::vector<Alert> Alert::alertsOnScreen()
{
    std::vector<Alert> alerts;
    for (const auto& entry : onScreen())
        alerts.push_back(entry->alert);
    return alerts;
}

bool Alert::respondToNewest(int response)
{
    if (onScreen().empty())
        return false;
    const auto newest = onScreen().back();
    const int index = response - firstButtonReturn;
    if (newest->sheetView) {
        const auto& buttons = newest->sheetView->buttons();
        if (index < 0 || static_cast<std::size_t>(index) >= buttons.size())
            return false;
        std::weak_ptr<Button> button = buttons[static_cast<std::size_t>(index)];
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [button] {
                if (auto target = button.lock())
                    target->performClick();
            },
            Qt::QueuedConnection);
        return true;
    }
    if (index < 0 || static_cast<std::size_t>(index) >= newest->buttons.size() || !newest->buttons[index])
        return false;
    QPointer<QAbstractButton> button = newest->buttons[index];
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [button] { if (button) button->click(); }, Qt::QueuedConnection);
    return true;
}

} // namespace quix::app
