/*
 * Ignores the file-size-limit signal, then runs the application and returns what InitInstance
 * returns.
 */
#include "app/quendar.h"
#include "platform/interruption.h"

int main(int argc, char** argv) {
    IgnoreFileSizeLimitSignal();
    CQuendar app(argc, argv);
    return app.InitInstance();
}
