#include "app/program.h"

#include "app/about_box.h"
#include "app/application.h"
#include "app/mainform.h"
#include "platform/plumbing.h"

// The application icon's resource lives in a static library; the macro may not stand in a namespace.
static void initProgramResources() {
    Q_INIT_RESOURCE(kelvane);
}

namespace kelvane {

int RunWindow(int& argc, char** argv, const std::function<void(TMainform&)>& prepare) {
    platform::TuneHeapForLargeLists();
    initProgramResources();                  // the application icon
    TApplication app(argc, argv);            // the title "Kelvane" is set here
    TMainform mainform;                      // builds the layout, then runs FormCreate
    Taboutbox aboutbox;                      // never shown; the About command makes its own
    aboutbox.setObjectName("aboutbox");
    if (prepare) prepare(mainform);
    mainform.show();                         // runs FormShow
    return app.exec();
}

}  // namespace kelvane
