#include "app/HalvaneDesktopApp.h"

int main(int argc, char** argv)
{
    return halvane::HalvaneDesktopApp::run(argc, argv);
}
