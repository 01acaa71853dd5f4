/*
 * Turns each first-launch step into its fixed name.
 */
#include "Onboarding/LoginFirstStep.h"

QString stepName(LoginFirstStep step) {
    switch (step) {
    case LoginFirstStep::signIn:
        return QStringLiteral("signIn");
    case LoginFirstStep::consentConfirm:
        return QStringLiteral("consentConfirm");
    case LoginFirstStep::permissions:
        return QStringLiteral("permissions");
    case LoginFirstStep::demo:
        return QStringLiteral("demo");
    }
    // Only a value outside the four enumerators, such as one cast from an integer, falls through
    // to this empty string.
    return {};
}
