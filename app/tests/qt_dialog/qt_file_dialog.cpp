// Qt's own widget file dialog, as bare as Qt makes it, for the file dialogs' comparative run: the
// same Qt as the program's, shown in the folder it is given, with the filters it is given.
//
//     tesk_qt_file_dialog open|save FOLDER [NAME FILTER]... [--mime TYPE]... [--name SUGGESTED]
//
// It prints "shown" once the dialog is on the screen, then "chosen <file>" for the file the dialog
// gave as it was accepted, or "rejected", and ends. Nothing of the program is linked in.

#include <QApplication>
#include <QFileDialog>
#include <QStringList>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments().mid(1);
    if (arguments.size() < 2 || (arguments[0] != "open" && arguments[0] != "save")) {
        std::fprintf(stderr, "usage: tesk_qt_file_dialog open|save FOLDER [NAME FILTER]... [--mime TYPE]... [--name SUGGESTED]\n");
        return 2;
    }
    const bool save = arguments[0] == "save";
    QStringList nameFilters;
    QStringList mimeFilters;
    QString suggested;
    for (qsizetype at = 2; at < arguments.size(); ++at) {
        if (arguments[at] == "--mime" && at + 1 < arguments.size()) {
            mimeFilters << arguments[++at];
        } else if (arguments[at] == "--name" && at + 1 < arguments.size()) {
            suggested = arguments[++at];
        } else {
            nameFilters << arguments[at];
        }
    }
    QFileDialog dialog(nullptr, QString(), arguments[1]);
    dialog.setObjectName("qtsOwnFileDialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!nameFilters.isEmpty()) {
        dialog.setNameFilters(nameFilters);
    }
    if (!mimeFilters.isEmpty()) {
        dialog.setMimeTypeFilters(mimeFilters);
    }
    if (!suggested.isEmpty()) {
        dialog.selectFile(suggested);
    }
    QObject::connect(&dialog, &QFileDialog::finished, [&dialog](int result) {
        if (result == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            std::printf("chosen %s\n", dialog.selectedFiles().constFirst().toLocal8Bit().constData());
        } else {
            std::printf("rejected\n");
        }
        std::fflush(stdout);
        QApplication::quit();
    });
    dialog.open();
    QTimer::singleShot(0, [] {
        std::printf("shown\n");
        std::fflush(stdout);
    });
    return QApplication::exec();
}
