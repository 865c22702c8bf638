#include "Platform/UI/OpenPanel.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>

#include <cassert>
#include <cstdio>
#include <exception>

namespace quix::app {

struct OpenPanel::Dialog {
    QPointer<QFileDialog> dialog;
    std::shared_ptr<std::vector<std::filesystem::path>> testChoice;
};

OpenPanel::OpenPanel()
    : dialog_(std::make_unique<Dialog>())
{
}

OpenPanel::~OpenPanel()
{
    if (dialog_->dialog) {
        dialog_->dialog->disconnect();
        dialog_->dialog->deleteLater();
    }
}

bool OpenPanel::isShowing() const
{
    return dialog_->dialog && dialog_->dialog->isVisible();
}

void OpenPanel::begin(Window* window, std::function<void(Response, std::vector<std::filesystem::path>)> completion)
{
    assert(qobject_cast<QApplication*>(QCoreApplication::instance()));
    // FIXME: the window decides nothing yet; the dialog is modal to the
    // application until windows can parent Qt dialogs.
    static_cast<void>(window);
    if (isShowing())
        return;
    auto* dialog = new QFileDialog();
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The desktop's own dialog may run its own loop; ours never does.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (canChooseDirectories && !canChooseFiles) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dialog->setFileMode(allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!message.empty())
        dialog->setWindowTitle(QString::fromStdString(message));
    if (!prompt.empty())
        dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
    if (directory)
        dialog->setDirectory(QString::fromStdString(directory->string()));

    auto finish = [completion = std::move(completion)](Response response, std::vector<std::filesystem::path> paths) {
        try {
            if (completion)
                completion(response, std::move(paths));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Open panel completion failed: %s\n", error.what());
        }
    };
    auto testChoice = std::make_shared<std::vector<std::filesystem::path>>();
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, finish, testChoice](int result) {
        if (result != QDialog::Accepted) {
            finish(Response::Cancel, {});
            return;
        }
        std::vector<std::filesystem::path> paths = *testChoice;
        if (paths.empty())
            for (const QString& file : dialog->selectedFiles())
                paths.emplace_back(file.toStdString());
        finish(Response::OK, std::move(paths));
    });
    dialog_->dialog = dialog;
    dialog_->testChoice = testChoice;
    dialog->open();
}

bool OpenPanel::chooseForTesting(const std::vector<std::filesystem::path>& paths)
{
    if (!isShowing())
        return false;
    *dialog_->testChoice = paths;
    QPointer<QFileDialog> dialog = dialog_->dialog;
    const bool accept = !paths.empty();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [dialog, accept] {
            if (!dialog)
                return;
            // As the dialog's accept would end it, without the typed-name
            // checks: the choice is the test's.
            if (accept)
                static_cast<QDialog*>(dialog.data())->done(QDialog::Accepted);
            else
                dialog->reject();
        },
        Qt::QueuedConnection);
    return true;
}

} // namespace quix::app
