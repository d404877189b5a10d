#include "auth/CognitoWebAuthCoordinator.h"

#include "auth/SignInContinuation.h"

namespace halvane {

CognitoWebAuthCoordinator::CognitoWebAuthCoordinator()
    : CognitoWebAuthCoordinator(Dependencies{})
{
}

CognitoWebAuthCoordinator::CognitoWebAuthCoordinator(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{
    if (!m_dependencies.browser)
        m_dependencies.browser = makeDesktopBrowserLauncher();
}

CognitoWebAuthCoordinator::~CognitoWebAuthCoordinator() = default;

} // namespace halvane
