#include "shell/application.h"
#include "shell/uMain.h"

int main(int argc, char** argv)
{
    TKorvexApplication app(argc, argv);
    TfrmKORVEX frmKORVEX;
    frmKORVEX.show();
    return app.exec();
}
