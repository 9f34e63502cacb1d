/*
 * Builds the loading, error and policy pages once, starts its store and lets _render choose the
 * page from what the store holds. The widgets come before the binding because _render writes into
 * them. Retry only starts another fetch: its outcome comes back through the same observed values,
 * not through a return value. _shown remembers the policy whose text is in the widgets, which
 * keeps unrelated store changes from setting it again.
 */
#include "app/screens/privacy/privacy_policy_screen.h"

#include "app/core/models/date_only.h"
#include "app/l10n/intl.h"
#include "app/shell/router/route_pages.h"
#include "app/shell/widgets/page_scaffold.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/privacy_policies_store.h"
#include "app/ui/html/html_text_widget.h"
#include "app/ui/kit/divider.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include "lib/async/spawn.h"
#include "lib/rx/qt/bind_render.h"

#include <QFrame>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace veltrana {

namespace {

QColor privacyMutedInk(const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; }


} // namespace

PrivacyPolicyScreen::PrivacyPolicyScreen(QWidget *parent) : QWidget(parent), _store(PrivacyPoliciesStore::create())
{
    setObjectName(QStringLiteral("PrivacyPolicyScreen"));
    auto *page = new PageScaffold(this, QString::fromLatin1(kTitle));
    _bar = page->appBar();
    _states = new QStackedWidget;
    page->setBody(_states);

    // Loading.
    _loading = new QWidget(_states);
    auto *loadingLayout = new QVBoxLayout(_loading);
    loadingLayout->addWidget(new Loader(32, _loading), 0, Qt::AlignCenter);
    // The order in which pages are added matters: _render selects this one by index 0 and the
    // error page by index 1.
    _states->addWidget(_loading);

    // The error state.
    const PageColumnParts error =
        makePageColumn({.maxWidth = kMaxWidth, .padding = insets::all(space::xxl), .scrolls = false});
    _error = error.column;
    _error->setObjectName(QStringLiteral("privacyPolicyError"));
    QVBoxLayout *errorLayout = error.layout;
    // This stretch and the equal one after the button keep the group in the vertical middle of the
    // page.
    errorLayout->addStretch(1);
    auto *glyph = new VGlyph(QStringLiteral("docText"), 40, std::nullopt, false, _error);
    glyph->setColorRole(privacyMutedInk);
    errorLayout->addWidget(glyph, 0, Qt::AlignHCenter);
    errorLayout->addSpacing(space::l);
    _errorTitle = new TextLabel(TextRole::titleMedium, QString::fromLatin1(kErrorTitle), _error);
    _errorTitle->setObjectName(QStringLiteral("errorTitle"));
    _errorTitle->setAlignment(Qt::AlignCenter);
    _errorTitle->setWordWrap(true);
    errorLayout->addWidget(_errorTitle);
    errorLayout->addSpacing(captionGap);
    _errorMessage = new TextLabel(TextRole::bodyMedium, QString::fromLatin1(kErrorMessage), _error);
    _errorMessage->setObjectName(QStringLiteral("errorMessage"));
    _errorMessage->setAlignment(Qt::AlignCenter);
    _errorMessage->setWordWrap(true);
    _errorMessage->setColorRole(privacyMutedInk);
    errorLayout->addWidget(_errorMessage);
    errorLayout->addSpacing(space::xl);
    _retry = new TextButton(QStringLiteral("Retry"), ButtonVariant::tonal, _error);
    _retry->setObjectName(QStringLiteral("retryButton"));
    connect(_retry, &QPushButton::clicked, this, &PrivacyPolicyScreen::_fetchAgain);
    errorLayout->addWidget(_retry, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);
    // The stack takes the outer widget, whereas _error is the column inside it. Comparing the
    // stack's current widget with _error would therefore not be a sure test for this state.
    _states->addWidget(error.widget);

    // The policy, as one scrolling page.
    const PageColumnParts policy = makePageColumn(
        {.maxWidth = kMaxWidth, .padding = QMargins(space::xl, space::l, space::xl, space::xxxl), .windowColoured = true});
    _content = policy.widget;
    _content->setObjectName(QStringLiteral("privacyPolicyContent"));
    QWidget *column = policy.column;
    QVBoxLayout *list = policy.layout;
    auto *title = new TextLabel(TextRole::headlineSmall, QString::fromLatin1(kTitle), column);
    title->setWeight(700);
    list->addWidget(title);
    list->addSpacing(space::xs);
    _updated = new TextLabel(TextRole::bodySmall, QString(), column);
    _updated->setColorRole(privacyMutedInk);
    list->addWidget(_updated);
    list->addSpacing(space::m);
    list->addWidget(new Divider(column));
    list->addSpacing(space::l);
    _html = new HtmlTextWidget(QString(), column);
    list->addWidget(_html);
    list->addStretch(1);
    _states->addWidget(_content);

    async::spawn(_store->init()); // marks the store busy before the first render
    // Bound after init has been started: with no policy and a store that is not busy, _render
    // would choose the error page before an answer could have come.
    rx::bindRender(this, "PrivacyPolicyScreen", [this] { _render(); });
}

PrivacyPolicyScreen::~PrivacyPolicyScreen()
{
    // Unbound before the store is disposed of, so that changes made by the disposal do not call
    // _render on a screen being destroyed.
    rx::unbindRender(this);
    async::spawn(_store->dispose());
}

// Read from the stack itself, so there is no second state to keep in step. Whatever is neither the
// policy nor the loader counts as the error state, also when it says that none is published.
PrivacyPolicyScreen::View PrivacyPolicyScreen::view() const
{
    if (_states->currentWidget() == _content)
        return View::policy;
    return _states->currentWidget() == _loading ? View::loading : View::error;
}

// The day is taken in the computer's time zone, so it can differ from the day in UTC: a policy
// published on March 7 at 02:00 UTC shows March 6 where local time is five hours behind.
QString PrivacyPolicyScreen::lastUpdated(const PrivacyPolicy &policy)
{
    const QDate day = policy.publishedAt.value_or(policy.createdAt).toLocalTime().date();
    const VeltranaDateOnly date{day.year(), day.month(), day.day()};
    return QStringLiteral("Last updated ") + date.display(QLocale(intl::defaultLocale()));
}

QString PrivacyPolicyScreen::lastUpdatedText() const { return _shown ? _updated->text() : QString(); }

// A policy takes precedence over busy, so a fetch running behind a shown policy does not bring the
// loader back. Both values are read before the branch; nonePublished matters only without a
// policy.
void PrivacyPolicyScreen::_render()
{
    const std::optional<PrivacyPolicy> &policy = _store->latestPrivacyPolicy.get();
    const bool busy = _store->busy.get();
    if (policy) {
        // The first policy always differs from the empty _shown and is written. Later runs caused
        // by busy alone skip this and leave the HTML as it is.
        if (policy != _shown) {
            _shown = policy;
            _updated->setText(lastUpdated(*policy));
            _html->setSourceHtml(policy->content);
        }
        _states->setCurrentWidget(_content);
    } else {
        const bool none = _store->nonePublished.get();
        // The texts are set even while the loader is chosen, so they already fit the store's state
        // when the error page comes up.
        _errorTitle->setText(QString::fromLatin1(none ? kNoneTitle : kErrorTitle));
        _errorMessage->setText(QString::fromLatin1(none ? kNoneMessage : kErrorMessage));
        _states->setCurrentIndex(busy ? 0 : 1);
    }
}

void PrivacyPolicyScreen::_fetchAgain() { async::spawn(_store->fetchLatestPrivacyPolicy()); }

VELTRANA_ROUTE_PAGE(privacy, [](const PageState &, QWidget *) -> QWidget * { return new PrivacyPolicyScreen(); });

} // namespace veltrana
