// The dialog seam over Qt's file dialog: Russian texts, and name and filter kept between calls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <functional>

#include <sys/stat.h>

#include "file_dialogs.h"
#include "stat_files.h"
#include "temp_dir.h"

namespace {

using pb::ui::QtFileDialog;

// Runs step on the file dialog once it is shown and its folder has been read (so the folder's
// listing does not overwrite what step typed). A dialog still open after five seconds is
// rejected, so a broken step fails the test instead of hanging it.
void WithShownDialog(std::function<void(QFileDialog&)> step) {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll, step] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) {
                poll->stop();
                poll->deleteLater();
                QTest::qWait(200);
                step(*d);
                QTimer::singleShot(5000, d, [d] {
                    ADD_FAILURE() << "the dialog did not close";
                    d->reject();
                });
                return;
            }
        }
    });
    poll->start(20);
}

TEST(QtFileDialog, SpeaksRussianAndKeepsNameAndFilterBetweenCalls) {
    QTranslator russian;
    ASSERT_TRUE(pb::ui::InstallQtRussian(russian)) << "qt6-translations-l10n is not installed";
    const TempDir dir;
    QtFileDialog dialog(nullptr, QtFileDialog::Mode::kSave);
    dialog.SetFilter(pb::kSaveStatFilter);

    QStringList buttons;
    QString shown_filter;
    WithShownDialog([&](QFileDialog& d) {
        for (const QPushButton* b : d.findChildren<QPushButton*>()) buttons << b->text();
        shown_filter = d.selectedNameFilter();
        d.selectNameFilter(d.nameFilters().at(1));
        // Typed as a user would: selectFile leaves a focused name field alone.
        d.setDirectory(QString::fromStdString(dir.path()));
        d.findChild<QLineEdit*>("fileNameEdit")->setText("table");
        QMetaObject::invokeMethod(&d, "accept");
    });
    ASSERT_TRUE(dialog.Execute());
    EXPECT_TRUE(buttons.contains("Отмена")) << buttons.join(", ").toStdString();
    EXPECT_EQ(shown_filter, "HTML file *.html (*.html)");
    EXPECT_EQ(dialog.FileName(), dir.File("table"));
    EXPECT_EQ(dialog.FilterIndex(), 2);

    // The next showing opens on the last choice; cancelling keeps it.
    QString reopened_filter;
    WithShownDialog([&](QFileDialog& d) {
        reopened_filter = d.selectedNameFilter();
        d.reject();
    });
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(reopened_filter, "Statistic File *.stat (*.stat)");
    EXPECT_EQ(dialog.FileName(), dir.File("table"));
    EXPECT_EQ(dialog.FilterIndex(), 2);
    QCoreApplication::removeTranslator(&russian);
}

// A folder's name typed and confirmed opens the folder and leaves the name field empty, so the
// file name typed next stands alone, in the open dialog as in the save dialog.
TEST(QtFileDialog, ATypedFolderOpensAndTheNextNameStandsAlone) {
    const TempDir dir;
    const std::string folder = dir.File("my.dir");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::ofstream(folder + "/readme").put('x');
    for (const QtFileDialog::Mode mode : {QtFileDialog::Mode::kOpen, QtFileDialog::Mode::kSave}) {
        QtFileDialog dialog(nullptr, mode);
        QString after_folder;
        WithShownDialog([&](QFileDialog& d) {
            d.setDirectory(QString::fromStdString(dir.path()));
            auto* name = d.findChild<QLineEdit*>("fileNameEdit");
            name->setFocus();
            name->clear();
            QTest::keyClicks(name, "my.dir");
            QTest::keyClick(name, Qt::Key_Return);
            QTest::qWait(200);
            after_folder = name->text();
            QTest::keyClicks(name, "readme");
            QTest::keyClick(name, Qt::Key_Return);
        });
        ASSERT_TRUE(dialog.Execute());
        EXPECT_TRUE(after_folder.isEmpty()) << after_folder.toStdString();
        EXPECT_EQ(dialog.FileName(), folder + "/readme");
    }
}

// The last name's folder gone (or a file, after a save that failed there): the dialog opens on
// a folder that exists, with the last name in the field, instead of an empty listing.
TEST(QtFileDialog, ALastFolderThatIsGoneOpensAnExistingFolder) {
    const TempDir dir;
    std::ofstream(dir.File("plain")).put('x');
    for (const std::string& last : {dir.File("gone/table.stat"), dir.File("plain/table.stat")}) {
        QtFileDialog dialog(nullptr, QtFileDialog::Mode::kSave);
        dialog.SetFileName(last);
        bool folder_exists = false;
        QString name;
        WithShownDialog([&](QFileDialog& d) {
            folder_exists = d.directory().exists() && QFileInfo(d.directory().path()).isDir();
            name = d.findChild<QLineEdit*>("fileNameEdit")->text();
            d.reject();
        });
        EXPECT_FALSE(dialog.Execute());
        EXPECT_TRUE(folder_exists) << last;
        EXPECT_EQ(name.toStdString(), "table.stat") << last;
    }
}

}  // namespace
