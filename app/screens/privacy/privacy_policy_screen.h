#pragma once

// The privacy policy (the page of the route "/privacy", outside the root gate, so that it
// opens with or without a session): the latest published policy's HTML.
//
// The screen owns a PrivacyPoliciesStore made with it; making it starts the fetch. Under the
// app bar "Privacy Policy" (with the back button only while the router can go back), the
// content is centred and at most 760 wide:
// - no policy yet and fetching: the loader (32);
// - no policy and not fetching: a page glyph, "We couldn't load the Privacy Policy", "Please
//   check your connection and try again." and a "Retry" button that fetches again; when the
//   backend answered that none is published, "No Privacy Policy has been published yet" and
//   "Please check again later." instead, with the same button;
// - a policy: "Privacy Policy", "Last updated " and its publication date (its creation date
//   when it has none, "March 7, 2026" in United States English), a divider and the policy's
//   text (HtmlTextWidget), scrolling as one page.
// A policy once shown stays; there is no live update. Main thread only.

#ifndef Q_MOC_RUN
#include "app/core/models/shared_records.h"
#endif

#include <QWidget>

#include <memory>

class QPushButton;
class QStackedWidget;

namespace veltrana {

class HtmlTextWidget;
class PageAppBar;
class PrivacyPoliciesStore;
class TextLabel;

class PrivacyPolicyScreen : public QWidget
{
    Q_OBJECT

public:
    // The policy is long prose: its own reading column, a little wider than a page of settings.
    static constexpr int kMaxWidth = 760;
    static constexpr const char *kTitle = "Privacy Policy";
    static constexpr const char *kErrorTitle = "We couldn't load the Privacy Policy";
    static constexpr const char *kErrorMessage = "Please check your connection and try again.";
    static constexpr const char *kNoneTitle = "No Privacy Policy has been published yet";
    static constexpr const char *kNoneMessage = "Please check again later.";

    enum class View { loading, error, policy };

    explicit PrivacyPolicyScreen(QWidget *parent = nullptr);
    ~PrivacyPolicyScreen() override;

    View view() const;
    PrivacyPoliciesStore &store() const { return *_store; }
    PageAppBar *appBar() const { return _bar; }
    QPushButton *retryButton() const { return _retry; }
    // The error state's title and message.
    TextLabel *errorTitle() const { return _errorTitle; }
    TextLabel *errorMessage() const { return _errorMessage; }
    // The header's date line ("Last updated March 7, 2026"), empty without a policy.
    QString lastUpdatedText() const;
    HtmlTextWidget *policyText() const { return _html; }

    // "Last updated " and the date the policy shows.
    static QString lastUpdated(const PrivacyPolicy &policy);

private:
    void _render();
    void _fetchAgain();

    std::shared_ptr<PrivacyPoliciesStore> _store;
    PageAppBar *_bar;
    QStackedWidget *_states;
    QWidget *_loading;
    QWidget *_error;
    TextLabel *_errorTitle;
    TextLabel *_errorMessage;
    QPushButton *_retry;
    QWidget *_content; // the policy, scrolling
    TextLabel *_updated;
    HtmlTextWidget *_html;
    std::optional<PrivacyPolicy> _shown;
};

} // namespace veltrana
