// A dialog of the service open when the way out is asked is rejected by
// the ask itself, as by its Cancel: hidden, its rejection told. Leaving
// Qt's loops alone ends Qt's own dialog but not a native one (the
// desktop's file or colour chooser), whose loop only its hiding ends.
#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QTimer>
#include <gtest/gtest.h>

#include "platform/DialogService.h"
#include "platform/WayOut.h"

namespace {

QDialog* shownDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog->isVisible() && (qobject_cast<QFileDialog*>(w) || qobject_cast<QColorDialog*>(w)))
            return dialog;
    }
    return nullptr;
}

class DialogOnWayOut : public ::testing::TestWithParam<platform::DialogRequest::Kind> {
protected:
    void TearDown() override { platform::forgetWayOut(); }
};

TEST_P(DialogOnWayOut, TheAskRejectsTheOpenDialog)
{
    platform::DialogRequest r;
    r.kind = GetParam();
    r.title = "Pick";
    r.nameFilters = {"Audio (*.wav *.mp3)"};
    r.color = 0x123456;
    bool shown = false, hiddenByTheAsk = false;
    int rejections = 0;
    QTimer::singleShot(0, [&] {
        QDialog* dialog = shownDialog();
        shown = dialog != nullptr;
        if (dialog)
            QObject::connect(dialog, &QDialog::rejected, [&] { ++rejections; });
        platform::askForWayOut();
        hiddenByTheAsk = dialog && !dialog->isVisible();
    });
    const platform::DialogAnswer a = platform::runDialog(r);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(hiddenByTheAsk);
    EXPECT_EQ(rejections, 1);
    EXPECT_FALSE(a.accepted);
    EXPECT_TRUE(a.paths.isEmpty());
    if (r.kind == platform::DialogRequest::Color) {
        EXPECT_EQ(a.color, r.color);
    }
}

std::string kindName(const ::testing::TestParamInfo<platform::DialogRequest::Kind>& info)
{
    static const char* const names[] = {"OpenFile", "SaveFile", "Folder", "Color"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Kinds, DialogOnWayOut,
                         ::testing::Values(platform::DialogRequest::OpenFile, platform::DialogRequest::SaveFile,
                                           platform::DialogRequest::Folder, platform::DialogRequest::Color),
                         kindName);

} // namespace
