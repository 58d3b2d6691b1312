// The input, confirmation and contact forms, the numeric key filter as the
// operator types, the wiring of the contact form in the main window and the
// shipped texts of every dialog form.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>

#include "buildinfo.h"
#include "config/config.h"
#include "services/language.h"
#include "services/smtpclient.h"
#include "support/files.h"
#include "support/ui/runfolder_fixture.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/form_company.h"
#include "ui/dialogs/form_input.h"
#include "ui/dialogs/form_pop3.h"
#include "ui/dialogs/form_project.h"
#include "ui/dialogs/form_sendemail.h"
#include "ui/dialogs/form_sysproperty.h"
#include "ui/form_main.h"
#include "ui/language/language_form.h"

namespace {

class DialogForms : public RunFolderTest {
protected:
    // Destroys the shared dialog instances made by CreateDialogForms before the base teardown, so
    // that the next test's CreateDialogForms builds fresh ones instead of reusing these.
    void TearDown() override {
        DestroyDialogForms();
        RunFolderTest::TearDown();
    }
    // Runs a form modally; action runs once it is up, and must close it.
    static int execWith(QDialog &d, const std::function<void()> &action) {
        // The zero-delay timer posts the action to run only once exec's event loop is going. With
        // d as the context object, the action is dropped if d dies first. An action that leaves
        // the dialog open makes exec never return.
        QTimer::singleShot(0, &d, action);
        return d.exec();
    }
};

// ---------------------------------------------------------------------------
// Input and confirmation

TEST_F(DialogForms, InputReturnsTheTextAndWhetherOkWasPressed) {
    TForm_Input d;
    struct Case {
        const char *how;
        bool ok;
    };
    // There are five ways to close the form: two accept it and three reject it. The three that
    // reject still leave the typed text in the edit.
    const Case cases[] = {
        {"ok-button", true}, {"enter", true}, {"cancel-button", false}, {"esc", false}, {"close-box", false}};
    for (const Case &c : cases) {
        // clickOK starts as the opposite of the expected result, so the check after exec passes
        // only if the form itself sets it. The check inside the action shows that showing the form
        // clears it.
        d.clickOK = !c.ok;  // reset by every show
        d.edt_inputStr->setText("default");
        const QString how = c.how;
        execWith(d, [&d, how] {
            EXPECT_FALSE(d.clickOK);
            d.edt_inputStr->setText("typed");
            if (how == "ok-button")
                d.btn_OK->click();
            else if (how == "enter")
                QTest::keyClick(d.edt_inputStr, Qt::Key_Return);
            else if (how == "cancel-button")
                d.btn_Cancel->click();
            else if (how == "esc")
                QTest::keyClick(d.edt_inputStr, Qt::Key_Escape);
            else
                d.close();
        });
        EXPECT_EQ(d.clickOK, c.ok) << c.how;
        // Cancel does not restore the text the edit had before the show. The text typed while the
        // form was up stays after any of the five closes.
        EXPECT_EQ(d.edt_inputStr->text(), "typed") << c.how;  // also after Cancel
        EXPECT_FALSE(d.isVisible()) << c.how;
    }
    // OK with an empty edit is OK with an empty text.
    execWith(d, [&d] {
        d.edt_inputStr->clear();
        d.btn_OK->click();
    });
    EXPECT_TRUE(d.clickOK);
    EXPECT_EQ(d.edt_inputStr->text(), "");
}

TEST_F(DialogForms, ConfirmationOkCancelAndHints) {
    TForm_Confirmation d;
    d.lbl_Info->setText("Delete?");
    d.lbl_Info->setToolTip("tip");
    execWith(d, [&d] { d.btn_OK->click(); });
    EXPECT_TRUE(d.clickOK);
    // The default config has showHint "True", so the labels' hints are shown.
    EXPECT_TRUE(d.HintsShown());
    execWith(d, [&d] { QTest::keyClick(&d, Qt::Key_Escape); });
    EXPECT_FALSE(d.clickOK);

    // Flipping showHint in the config file and reloading it makes the form read the new value on
    // its next show.
    editConfig("showHint=\"True\"", "showHint=\"False\"");
    loadConfig();
    execWith(d, [&d] {
        // A hint event is swallowed while hints are off.
        QHelpEvent help(QEvent::ToolTip, QPoint(1, 1), d.lbl_Info->mapToGlobal(QPoint(1, 1)));
        // sendEvent returning true means the tooltip event was handled, here by being swallowed,
        // so no hint pops up.
        EXPECT_TRUE(QApplication::sendEvent(d.lbl_Info, &help));
        d.btn_Cancel->click();
    });
    EXPECT_FALSE(d.HintsShown());
}

TEST_F(DialogForms, FormsAreFixedSizeWithDefaultAndCancelButtons) {
    CreateDialogForms();
    // The ten globals CreateDialogForms fills. The same list appears by object name in the texts
    // test.
    const QList<QDialog *> forms = {
        Form_Input,           Form_Confirmation,   Form_SysProperty,  Form_CompanyProperty, Form_DataBaseProperty,
        Form_ProjectProperty, Form_DeviceProperty, Form_POP3Property, Form_FTPProperty,     Form_SendEMail};
    for (QDialog *f : forms) {
        ASSERT_NE(f, nullptr);
        f->show();
        // The one-millisecond wait lets the show-time layout settle before sizes and buttons are
        // checked.
        QTest::qWait(1);
        // Equal minimum and maximum sizes mean the operator cannot resize the form.
        EXPECT_EQ(f->minimumSize(), f->maximumSize()) << f->objectName().toStdString();
        auto *cancel = f->findChild<QPushButton *>("btn_Cancel");
        ASSERT_NE(cancel, nullptr) << f->objectName().toStdString();
        if (auto *ok = f->findChild<QPushButton *>("btn_OK")) {
            // btn_OK is optional, but where a form has one it must be the default button, so Enter
            // accepts the form.
            EXPECT_TRUE(ok->isDefault());
        }
        f->hide();
    }
    // Created once: a second call keeps the instances.
    QDialog *input = Form_Input;
    CreateDialogForms();
    EXPECT_EQ(Form_Input, input);
}

// ---------------------------------------------------------------------------
// Numeric key filter as typed

TEST_F(DialogForms, CoordinateFieldTakesOneLeadingMinusAndOneDot) {
    TForm_SysProperty d;
    d.show();
    struct Case {
        const char *typed, *result;
    };
    // Traced cases: a minus is taken only at position 0 ("7-3" gives "73", "--5" gives "-5"). A
    // dot needs a digit before it (".5" and "-.5" drop it) and is taken once ("0.0.5" gives
    // "0.05"). A second leading zero is refused ("00" gives "0"), but "05" typed left to right is
    // kept.
    const Case cases[] = {
        {"-73.985", "-73.985"}, {"7-3", "73"},    {"--5", "-5"}, {".5", "5"},       {"0.0.5", "0.05"}, {"00", "0"},
        {"05", "05"},           {"abc12x", "12"}, {"-.5", "-5"}, {"-00.1", "-0.1"},
    };
    for (const Case &c : cases) {
        // The edit is cleared before each case, so no case sees the text left by the one before
        // it.
        d.edt_defLong->clear();
        QTest::keyClicks(d.edt_defLong, c.typed);
        EXPECT_EQ(d.edt_defLong->text(), c.result) << c.typed;
    }
    d.edt_defLong->setText("12");
    d.edt_defLong->setCursorPosition(2);
    // Backspace is not filtered, so "12" with the cursor at the end becomes "1".
    QTest::keyClick(d.edt_defLong, Qt::Key_Backspace);
    EXPECT_EQ(d.edt_defLong->text(), "1");
    d.edt_defLong->selectAll();
    // Typing over a selection replaces it, so the filter judges "0" alone and keeps it.
    QTest::keyClicks(d.edt_defLong, "0");
    EXPECT_EQ(d.edt_defLong->text(), "0");
    d.edt_defLong->setText("5");
    d.edt_defLong->setCursorPosition(0);
    // A 0 typed in front of an existing "5" is refused. The cursor stays at 0, so the minus typed
    // next lands in front and gives "-5".
    QTest::keyClicks(d.edt_defLong, "0");
    EXPECT_EQ(d.edt_defLong->text(), "5");
    QTest::keyClicks(d.edt_defLong, "-");
    EXPECT_EQ(d.edt_defLong->text(), "-5");
}

// ---------------------------------------------------------------------------
// Contact form

class ContactForm : public DialogForms {
protected:
    void SetUp() override {
        DialogForms::SetUp();
        form = std::make_unique<TForm_SendEMail>();
        // The fake sender counts calls and records what it was given. It spins while hold is set,
        // to stand for a slow send, and then returns result. The counters are atomics since the
        // tests expect the fake to run while the GUI thread keeps handling events.
        form->sendMail = [this](const QString &s, const QString &b) {
            ++sends;
            subject = s;
            body = b;
            while (hold.load()) QThread::msleep(5);
            return result.load();
        };
        // dt values are in days (the tests use 1.0/1440 for a minute and 1.0/86400 for a second).
        // Putting the last send exactly kWaitDays back lets the first press of each test go
        // through.
        form->lastSendDT = dt::Now() - TForm_SendEMail::kWaitDays;
        form->show();
    }
    void TearDown() override {
        // Releasing hold before the form is destroyed lets a send still spinning in the fake
        // return.
        hold = false;
        form.reset();
        DialogForms::TearDown();
    }
    // Returns whether sendFinished fired. A press that starts no background send is judged at once
    // from the spy. A running send is waited on for up to ten seconds. A press refused during the
    // wait period returns false.
    bool press() {
        QSignalSpy spy(form.get(), &TForm_SendEMail::sendFinished);
        form->btn_SendEMail->click();
        if (!form->Sending()) return !spy.isEmpty();
        return spy.wait(10000);
    }
    std::unique_ptr<TForm_SendEMail> form;
    std::atomic<int> sends{0};
    std::atomic<bool> hold{false};
    std::atomic<bool> result{true};
    QString subject, body;
};

TEST_F(ContactForm, SendsOnceThenWaitsFiveMinutes) {
    form->edt_emailSubject->setText("  Hello ");
    form->mmo_emailBody->setPlainText("Body\nline");
    ASSERT_TRUE(press());
    EXPECT_EQ(sends.load(), 1);
    EXPECT_EQ(subject, "  Hello ");  // as typed
    EXPECT_EQ(body, "Body\nline");
    EXPECT_EQ(boxes, QStringList{"邮件发送成功!"});
    EXPECT_EQ(form->windowTitle(), "邮件发送完成");
    // lastSendDT is set to about now: the check allows five seconds either way.
    EXPECT_NEAR(form->lastSendDT, dt::Now(), 5.0 / 86400);
    EXPECT_EQ(form->edt_emailSubject->text(), "  Hello ");  // not cleared

    // One minute later: nothing at all.
    form->lastSendDT = dt::Now() - 1.0 / 1440;
    boxes.clear();
    EXPECT_FALSE(press());
    EXPECT_EQ(sends.load(), 1);
    EXPECT_TRUE(boxes.isEmpty());

    // Five minutes after the last attempt: again.
    form->lastSendDT = dt::Now() - TForm_SendEMail::kWaitDays - 1.0 / 86400;
    result = false;
    ASSERT_TRUE(press());
    EXPECT_EQ(sends.load(), 2);
    EXPECT_EQ(boxes, QStringList{"邮件发送失败!"});
    // A failed attempt starts the wait as well.
    boxes.clear();
    // The failed send at 228 stamped lastSendDT too, so an immediate press is refused.
    EXPECT_FALSE(press());
    EXPECT_EQ(sends.load(), 2);
}

TEST_F(ContactForm, BlankSubjectOrBodyIsRefusedWithoutStartingTheWait) {
    struct Case {
        const char *subject, *body, *box;
    };
    // A subject or body made only of whitespace, including tabs, CR and LF, counts as blank. When
    // both are given, the subject is checked first.
    const Case cases[] = {
        {" \t ", "body", "邮件标题不可为空"},
        {"", "body", "邮件标题不可为空"},
        {"subject", "\r\n\r\n  ", "邮件内容不可为空"},
        {"subject", "", "邮件内容不可为空"},
    };
    for (const Case &c : cases) {
        boxes.clear();
        form->edt_emailSubject->setText(c.subject);
        form->mmo_emailBody->setPlainText(c.body);
        form->btn_SendEMail->click();
        EXPECT_EQ(boxes, QStringList{QString::fromUtf8(c.box)}) << c.subject << "/" << c.body;
        EXPECT_EQ(sends.load(), 0);
    }
    form->edt_emailSubject->setText("s");
    form->mmo_emailBody->setPlainText("b");
    // The four refusals did not stamp lastSendDT, so a valid press straight after them still
    // sends.
    EXPECT_TRUE(press());
    EXPECT_EQ(sends.load(), 1);
}

TEST_F(ContactForm, TheWindowStaysUsableWhileSending) {
    form->edt_emailSubject->setText("s");
    form->mmo_emailBody->setPlainText("b");
    // With hold set, the fake keeps the send running until the test clears it.
    hold = true;
    QSignalSpy spy(form.get(), &TForm_SendEMail::sendFinished);
    form->btn_SendEMail->click();
    EXPECT_TRUE(form->Sending());
    EXPECT_FALSE(form->btn_SendEMail->isEnabled());
    EXPECT_EQ(form->windowTitle(), "正在发送邮件，请等待...");
    // Events are handled meanwhile: typing works.
    QTest::keyClicks(form->edt_emailSubject, "x");
    // qWaitFor spins the event loop, which proves the GUI is not blocked by the send in progress.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->edt_emailSubject->text() == "sx"; }, 5000));
    EXPECT_EQ(form->edt_emailSubject->text(), "sx");
    EXPECT_TRUE(spy.isEmpty());
    // The button is disabled while sending, so this click is not handled. The send count stays at
    // 1.
    form->btn_SendEMail->click();  // a second press while sending does nothing
    hold = false;
    ASSERT_TRUE(spy.wait(10000));
    EXPECT_EQ(sends.load(), 1);
    EXPECT_TRUE(form->btn_SendEMail->isEnabled());
}

TEST_F(ContactForm, WithoutABuiltInAccountTheSendFailsAtOnce) {
    // The macro is a string literal, and sizeof counts its terminating NUL. So a size above 1
    // means it holds characters, and the test is skipped.
    if (sizeof(VARN_FEEDBACK_SMTP_HOST) > 1) GTEST_SKIP() << "this build has a contact account";
    form->sendMail = SendFeedbackMail;
    form->edt_emailSubject->setText("s");
    form->mmo_emailBody->setPlainText("b");
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(press());
    // Failing within three seconds shows that no network connection was waited for.
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_EQ(boxes, QStringList{"邮件发送失败!"});
}

// ---------------------------------------------------------------------------
// Main window

TEST_F(DialogForms, ContactLabelAndStatusBarOpenTheContactForm) {
    CreateDialogForms();
    std::unique_ptr<TForm_Main> main(makeMainWindow(true));
    // Set so that the global points at this window for the duration of the clicks; it is cleared
    // again before main is destroyed.
    Form_Main = main.get();
    // Three places open the contact form: the mail label, the second status bar panel and the
    // status bar itself.
    for (QWidget *target : {static_cast<QWidget *>(main->lbl_MailTo), static_cast<QWidget *>(main->StatusBarPanels[1]),
                            static_cast<QWidget *>(main->StatusBar1)}) {
        bool shown = false;
        // The click opens the form modally, so this timer fires inside that modal loop. It records
        // whether the form is visible and then cancels it, which lets mouseClick return.
        QTimer::singleShot(50, [&shown] {
            shown = Form_SendEMail->isVisible();
            Form_SendEMail->btn_Cancel->click();
        });
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(2, 2));
        EXPECT_TRUE(shown) << target->objectName().toStdString();
    }
    main->close();
    Form_Main = nullptr;
}

// ---------------------------------------------------------------------------
// Texts

TEST_F(DialogForms, ShippedTextsCoverEveryDialogForm) {
    CreateDialogForms();
    const QString shipped = path("shipped.xml");
    // The shipped language file is copied from the source tree into the run folder. QFile::copy
    // keeps the source's permissions, so the copy is made owner-writable afterwards.
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("VARN_SOURCE_DIR") + "/data/language.xml", shipped));
    QFile::setPermissions(shipped, QFile::ReadOwner | QFile::WriteOwner);
    std::unique_ptr<TLanguage> store(CreateLanguageStore(shipped, false));
    ASSERT_TRUE(store->Loaded());
    for (const char *form :
         {"Form_Input", "Form_Confirmation", "Form_SysProperty", "Form_CompanyProperty", "Form_DataBaseProperty",
          "Form_ProjectProperty", "Form_DeviceProperty", "Form_POP3Property", "Form_FTPProperty", "Form_SendEMail"}) {
        ASSERT_TRUE(store->HasFormEntry(form)) << form;
        const QString en = store->GetFormAttribute(form, "captionEN");
        EXPECT_FALSE(en.isEmpty()) << form;
        // Each form's English caption must be present and must differ from its Chinese one, which
        // catches an entry left untranslated.
        EXPECT_NE(en, store->GetFormAttribute(form, "captionCN")) << form;
    }
    // ChangeLanguage retitles the dialog instances already created at 319, without creating them
    // again.
    store->ChangeLanguage("EN");
    EXPECT_EQ(Form_POP3Property->windowTitle(), "POP3 mail server");
    EXPECT_EQ(Form_POP3Property->btn_OK->text(), "OK");
    EXPECT_EQ(Form_SysProperty->Label8->text(), "Longitude");
    EXPECT_EQ(Form_SysProperty->cbb_Language->itemText(1), "English");
    EXPECT_EQ(Form_SendEMail->btn_SendEMail->text(), "Send");
    store->ChangeLanguage("CN");
    EXPECT_EQ(Form_POP3Property->windowTitle(), "邮箱服务器POP3属性");
    EXPECT_EQ(Form_ProjectProperty->btn_FromClipBoard->text(), "来自剪切板");
}

}  // namespace
