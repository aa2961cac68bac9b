/*
 * Tests the UI host and log seams. Each test installs its host through ScopedUiHost before calling
 * vt::Ui(), so the calls below reach that host. The scripted host answers message boxes, file
 * dialogs and modal forms from queues and records every call. The headless host answers with
 * defaults and logs what it was asked. The log both captures entries in memory and writes them to
 * its file.
 */
#include <gtest/gtest.h>

#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/WindowMessages.h"

namespace {

// FormName is the key QueueModal matches, and DefaultAnswer runs only when no queued answer is
// used; Choice starts at -1, so 0 proves the default ran and 2 proves the queued answer ran.
struct AskForm : vt::ModalForm {
    std::string FormName() const override { return "TAskForm"; }
    int DefaultAnswer() override { Choice = 0; return vt::mrOk; }
    int Choice = -1;
};

TEST(ScriptedUiHost, RecordsCallsAndAnswersFromQueues) {
    vt::ScriptedUiHost host;
    vt::ScopedUiHost scope(host);
    std::vector<int64_t> seen;
    // The sink sees every message sent, but keeps only the lParam of WM_SEARCHPROGRESS, so after
    // the one send below seen is {42}.
    host.Sink = [&](int msg, int64_t w, int64_t l) { if (msg == vt::WM_SEARCHPROGRESS) seen.push_back(l); };

    vt::Ui().SendMessage(vt::WM_SEARCHPROGRESS, 1, 42);
    host.QueueBoxAnswer(vt::IDNO);
    EXPECT_EQ(vt::Ui().MessageBox("Replace?", "Warning !", vt::MB_YESNO), vt::IDNO);
    EXPECT_EQ(vt::Ui().MessageBox("Done", "Status"), vt::IDOK);  // nothing queued: first button
    host.QueuePath(std::string("/tmp/a.db"));
    EXPECT_EQ(vt::Ui().OpenFileDialog({}).value_or(""), "/tmp/a.db");
    EXPECT_FALSE(vt::Ui().OpenFileDialog({}).has_value());  // nothing queued: cancelled

    AskForm form;
    // A queued answer runs in place of DefaultAnswer and is used up by the first ShowModal, so the
    // second ShowModal falls back to the default.
    host.QueueModal("TAskForm", [](vt::ModalForm& f) { static_cast<AskForm&>(f).Choice = 2; return vt::mrCancel; });
    EXPECT_EQ(vt::Ui().ShowModal(form), vt::mrCancel);
    EXPECT_EQ(form.Choice, 2);
    EXPECT_EQ(vt::Ui().ShowModal(form), vt::mrOk);  // default answer once the queue is empty
    EXPECT_EQ(form.Choice, 0);

    // Every call is recorded whether it was queued or defaulted: one message, two boxes and two
    // forms shown.
    ASSERT_EQ(host.Messages.size(), 1u);
    EXPECT_EQ(seen, std::vector<int64_t>{42});
    ASSERT_EQ(host.Boxes.size(), 2u);
    EXPECT_EQ(host.Boxes[0].Caption, "Warning !");
    EXPECT_EQ(host.FormsShown.size(), 2u);
}

TEST(HeadlessUiHost, AnswersEveryQuestionWithoutAPerson) {
    vt::HeadlessUiHost host;
    vt::ScopedUiHost scope(host);
    // The headless host logs the box's text instead of asking anyone, and the capture is how the
    // test sees it.
    vt::Log::Capture cap;
    AskForm form;
    EXPECT_EQ(vt::Ui().ShowModal(form), vt::mrOk);
    EXPECT_EQ(form.Choice, 0);
    EXPECT_EQ(vt::Ui().MessageBox("Unable to open file : x", "Error"), vt::IDOK);
    EXPECT_TRUE(cap.Contains("Unable to open file : x"));
    EXPECT_FALSE(vt::Ui().SaveFileDialog({}).has_value());
}

TEST(Log, CapturesEveryKindVerbatimAndWritesTheFile) {
    // The file is removed first so that finding the text later proves this run wrote it.
    const std::string path = testing::TempDir() + "/vt-log-test.csl";
    std::remove(path.c_str());
    ASSERT_TRUE(vt::Log::Open(path));
    {
        vt::Log::Capture cap;
        vt::Log::Send("ImageDev filesize=1000");
        vt::Log::Warning("careful");
        vt::Log::Error("ImageDev file open failed, error=No such file or directory");
        // An exception entry joins the context and the exception's what() with a space, giving
        // "Searcher::Go ofs=12 boom".
        vt::Log::Exception("Searcher::Go ofs=12", std::runtime_error("boom"));
        auto e = cap.Entries();
        ASSERT_EQ(e.size(), 4u);
        EXPECT_EQ(e[0].Text, "ImageDev filesize=1000");
        EXPECT_EQ(e[2].Kind, vt::LogKind::Error);
        EXPECT_EQ(e[3].Text, "Searcher::Go ofs=12 boom");
    }
    // The file is read only after Close; it is read up to 4095 bytes, which the four short lines
    // fit.
    vt::Log::Close();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[4096] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::string text(buf, n);
    EXPECT_NE(text.find("ImageDev filesize=1000"), std::string::npos);
    EXPECT_NE(text.find("boom"), std::string::npos);
}

}  // namespace
