#pragma once

#include <QMetaType>
#include <QString>

// The steps of the first-launch flow.
enum class LoginFirstStep { signIn, consentConfirm, permissions, demo };

// "signIn", "consentConfirm", "permissions", "demo".
QString stepName(LoginFirstStep step);

Q_DECLARE_METATYPE(LoginFirstStep)
