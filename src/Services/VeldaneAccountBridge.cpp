#include "Services/VeldaneAccountBridge.h"

#include "Utilities/Constants.h"
#include "Utilities/ServiceEndpoints.h"
#include "VeldaneAccount/VeldaneAccountLibrary.h"
#include "VeldaneAccount/VeldaneAccountManager.h"

namespace {

VeldaneConfig accountConfig()
{
    return VeldaneConfig(
        ServiceEndpoints::openIdIssuer(), ServiceEndpoints::identityService(), QStringLiteral("quillshot"),
        QStringLiteral("quillshot-linux"), Constants::version(), VeldaneAccountLibrary::libVersion(),
        QUrl(QStringLiteral("quillshot://auth/callback")), AuthScheme::systemBrowser, std::nullopt,
        {QStringLiteral("openid"), QStringLiteral("email"), QStringLiteral("profile")}, nullptr, {},
        std::nullopt);
}

} // namespace

VeldaneAccountBridge::VeldaneAccountBridge(QObject* parent)
    : QObject(parent)
    , m_manager(std::make_unique<VeldaneAccountManager>(accountConfig()))
{
}

VeldaneAccountBridge::~VeldaneAccountBridge() = default;
