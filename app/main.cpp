#include "app/quendar.h"

int main(int argc, char** argv) {
    CQuendar app(argc, argv);
    return app.InitInstance();
}
