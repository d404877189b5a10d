#include "app/HalvaneDesktopApp.h"
#include "platform/Log.h"

int main(int argc, char** argv)
{
    halvane::installQtMessageHandler();
    return halvane::HalvaneDesktopApp::run(argc, argv);
}
