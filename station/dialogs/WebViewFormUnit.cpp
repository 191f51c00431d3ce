#include "station/dialogs/WebViewFormUnit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "ApplicationSupport/log/LogSession.h"
#include "ApplicationSupport/system/GuardedHandler.h"
#include "ApplicationSupport/text/BoundedHtml.h"
#include "ApplicationSupport/ui/FormChrome.h"

namespace mirun {
namespace {

constexpr int kClientWidth = 1008;
constexpr int kClientHeight = 646;
constexpr int kHeaderHeight = 43;

QPointer<TWebViewForm> shownForm;

}  // namespace

TIsolatedHtmlBrowser::TIsolatedHtmlBrowser(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
}

QVariant TIsolatedHtmlBrowser::loadResource(int, const QUrl&) {
    // A page from outside must not make the station fetch or read anything. An empty but valid
    // value: a null one would let the document read local files itself.
    ++refusedResources_;
    return QVariant(QByteArray());
}

TWebViewForm::TWebViewForm(QWidget* parent) : QDialog(parent) {
    const QFont formFont = PrepareStationDialog(this, "WebViewForm");
    resize(kClientWidth, kClientHeight);

    JvNavPanelHeader1 = NewStationHeaderBar(this, " HTML Message", kHeaderHeight, formFont);
    cxButton1 = new QPushButton("ปิด", JvNavPanelHeader1);
    cxButton1->setObjectName("cxButton1");
    NeverDefault({cxButton1});
    auto* headerRow = new QHBoxLayout(JvNavPanelHeader1);
    headerRow->setContentsMargins(0, 4, 6, 4);
    headerRow->addStretch(1);
    headerRow->addWidget(cxButton1);

    WebBrowser1 = new TIsolatedHtmlBrowser(this);
    WebBrowser1->setObjectName("WebBrowser1");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(JvNavPanelHeader1);
    layout->addWidget(WebBrowser1, 1);

    connect(cxButton1, &QPushButton::clicked, this, [this] { cxButton1Click(); });
    CentreOnPrimaryScreen(this);
}

void TWebViewForm::DoShowForm(const std::string& html) {
    TWebViewForm form;
    form.xHTML = html;
    shownForm = &form;
    ExecStationDialog(form, "TWebViewForm.DoShowForm");
    shownForm = nullptr;
}

TWebViewForm* TWebViewForm::ShownForm() {
    return shownForm.data();
}

void TWebViewForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TWebViewForm::FormShow() noexcept {
    RunGuardedHandler("TWebViewForm.FormShow", [this] {
        // Qt lays out what it is given on this thread, and nested tables cost it exponential
        // time: it gets a bounded page, or the page's text.
        const BoundedPage page = BoundHtmlPage(xHTML);
        WebBrowser1->clear();
        if (page.RichText()) {
            WebBrowser1->setHtml(QString::fromStdString(page.text));
        } else {
            MainLog().Message("TWebViewForm.FormShow : shown as text, " + page.limit);
            WebBrowser1->setPlainText(QString::fromStdString(page.text));
        }
    });
}

void TWebViewForm::cxButton1Click() noexcept {
    RunGuardedHandler("TWebViewForm.cxButton1Click", [this] { close(); });
}

}  // namespace mirun
