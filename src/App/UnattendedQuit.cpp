#include "App/UnattendedQuit.h"

#include "Services/PendingSaves.h"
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
