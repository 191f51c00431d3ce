#pragma once

#include <string>

#include <QDialog>
#include <QTextBrowser>

class QLabel;
class QPushButton;

namespace mirun {

// A text browser that shows its document and nothing else: links do not open and no resource
// (image, style sheet, file) is loaded, from the network or from disk. It renders HTML; it runs
// no script.
class TIsolatedHtmlBrowser : public QTextBrowser {
public:
    explicit TIsolatedHtmlBrowser(QWidget* parent = nullptr);

    QVariant loadResource(int type, const QUrl& name) override;
    // How often a resource was asked for and refused.
    int RefusedResources() const { return refusedResources_; }

private:
    int refusedResources_ = 0;
};

// Shows a service's reply that is not JSON (an HTML page) as a page of harmless elements, or as
// its text when it is too large or too deep to lay out at once.
class TWebViewForm : public QDialog {
public:
    explicit TWebViewForm(QWidget* parent = nullptr);

    // Shows html modally until "ปิด" or the window's close button.
    static void DoShowForm(const std::string& html);
    // The form DoShowForm is showing, or nullptr.
    static TWebViewForm* ShownForm();

    // Handlers; public so tests drive them as Qt does.
    void FormShow() noexcept;
    void cxButton1Click() noexcept;

    // The HTML to show.
    std::string xHTML;

    QLabel* JvNavPanelHeader1 = nullptr;
    QPushButton* cxButton1 = nullptr;
    TIsolatedHtmlBrowser* WebBrowser1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};

}  // namespace mirun
