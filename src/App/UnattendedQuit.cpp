#include "App/UnattendedQuit.h"

#include "Services/DiagnosticLog.h"
#include "Services/PendingSaves.h"
#include "Services/QuitImageSave.h"
#include "Utilities/QuitPhase.h"
#include "Views/FileNamePromptPanel.h"
#include "Views/Markup/MarkupEditorController.h"

#include <QCoreApplication>

void UnattendedQuit::keepOpenWork()
{
    // The capture waiting on the prompt writes its file once the event loop resumes it.
    FileNamePromptPanel::shared().acceptProposedName();
    MarkupEditorController::shared().keepUnsavedMarkup();
}

void UnattendedQuit::quit()
{
    if (QuitPhase::nobodyCanAnswer()) {
        // A second signal, or one after the event loop has ended: the quit under way goes on as it
        // is, within its bounds.
        return;
    }
    QuitPhase::beginUnattended();
    keepOpenWork();
    MarkupEditorController::shared().dismiss();
    QCoreApplication::quit();
}

bool UnattendedQuit::commitData(const std::function<bool()>& allowsInteraction)
{
    MarkupEditorController& editor = MarkupEditorController::shared();
    if (editor.hasUnsavedChanges() && allowsInteraction() && !editor.closeAskingToSave()) {
        return false;
    }
    // Without a session that lets us ask, a question opened now would never be answered: the
    // session ends around it, and the quit would never reach the recording's finish.
    keepOpenWork();
    return true;
}

void UnattendedQuit::endEventLoop()
{
    QuitPhase::endEventLoop();
    FileNamePromptPanel::shared().acceptProposedName();
}

bool UnattendedQuit::finishPendingSaves(std::chrono::milliseconds bound)
{
    return PendingSaves::finishAtQuit(bound);
}

void UnattendedQuit::displayLost(const std::function<void()>& finishRecording)
{
    QuitPhase::loseDisplay();
    DiagnosticLog::shared().log(DiagnosticLog::Level::warn,
                                QStringLiteral("quit: the display server went away (its connection broke); "
                                               "keeping what is open, then ending"));
    // First, so that a screenshot's disk that stopped answering never holds the movie back.
    finishRecording();
    PendingSaves::rescueAll();
    MarkupEditorController::shared().keepUnsavedMarkup();
    // Writes a quit had begun before the display went: their own waits will never resume.
    const QuitImageSave::Bounds bounds = QuitImageSave::quitBounds;
    PendingSaves::settleAll(QDeadlineTimer(bounds.encoding + bounds.disk + bounds.silence));
    DiagnosticLog::shared().log(DiagnosticLog::Level::info, QStringLiteral("quit: ended without a display"));
}
