#include "app/screens/privacy/privacy_policy_screen.h"

#include "app/core/models/date_only.h"
#include "app/l10n/intl.h"
#include "app/shell/router/route_pages.h"
#include "app/shell/widgets/page_app_bar.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/privacy_policies_store.h"
#include "app/ui/html/html_text_widget.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/text_label.h"

#include "lib/async/spawn.h"
#include "lib/rx/qt/bind_render.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace veltrana {

namespace {

QColor privacyMutedInk(const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; }

// A horizontal line of height 1 in the outline-variant colour.
class PrivacyHeaderDivider final : public QWidget
{
public:
    explicit PrivacyHeaderDivider(QWidget *parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), currentTheme().colorScheme.outlineVariant);
    }
};

// The child centred and at most maxWidth wide.
QWidget *centredColumn(QWidget *child, int maxWidth, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(insets::none);
    row->setSpacing(space::none);
    child->setParent(box);
    child->setMaximumWidth(maxWidth);
    row->addStretch(0);
    row->addWidget(child, 1);
    row->addStretch(0);
    return box;
}

} // namespace

PrivacyPolicyScreen::PrivacyPolicyScreen(QWidget *parent) : QWidget(parent), _store(PrivacyPoliciesStore::create())
{
    setObjectName(QStringLiteral("PrivacyPolicyScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(insets::none);
    outer->setSpacing(space::none);
    _bar = new PageAppBar(QString::fromLatin1(kTitle), this);
    outer->addWidget(_bar);
    auto *background = new AppBackground(nullptr, this);
    outer->addWidget(background, 1);
    _states = new QStackedWidget(background);
    background->setChild(_states);

    // Loading.
    _loading = new QWidget(_states);
    auto *loadingLayout = new QVBoxLayout(_loading);
    loadingLayout->addWidget(new Loader(32, _loading), 0, Qt::AlignCenter);
    _states->addWidget(_loading);

    // The error state.
    _error = new QWidget(_states);
    _error->setObjectName(QStringLiteral("privacyPolicyError"));
    auto *errorLayout = new QVBoxLayout(_error);
    errorLayout->setContentsMargins(insets::all(space::xxl));
    errorLayout->setSpacing(space::none);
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
    errorLayout->addSpacing(6);
    _errorMessage = new TextLabel(TextRole::bodyMedium, QString::fromLatin1(kErrorMessage), _error);
    _errorMessage->setObjectName(QStringLiteral("errorMessage"));
    _errorMessage->setAlignment(Qt::AlignCenter);
    _errorMessage->setWordWrap(true);
    _errorMessage->setColorRole(privacyMutedInk);
    errorLayout->addWidget(_errorMessage);
    errorLayout->addSpacing(20);
    _retry = new QPushButton(QStringLiteral("Retry"), _error);
    _retry->setObjectName(QStringLiteral("retryButton"));
    setButtonVariant(_retry, ButtonVariant::tonal);
    _retry->setCursor(Qt::PointingHandCursor);
    connect(_retry, &QPushButton::clicked, this, &PrivacyPolicyScreen::_fetchAgain);
    errorLayout->addWidget(_retry, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);
    _states->addWidget(centredColumn(_error, kMaxWidth, _states));

    // The policy, as one scrolling page.
    _content = new QScrollArea(_states);
    _content->setObjectName(QStringLiteral("privacyPolicyContent"));
    _content->setFrameShape(QFrame::NoFrame);
    _content->setWidgetResizable(true);
    _content->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _content->viewport()->setAutoFillBackground(false);
    auto *column = new QWidget;
    column->setAutoFillBackground(false);
    auto *list = new QVBoxLayout(column);
    list->setContentsMargins(20, 16, 20, 48);
    list->setSpacing(space::none);
    auto *title = new TextLabel(TextRole::headlineSmall, QString::fromLatin1(kTitle), column);
    title->setWeight(700);
    list->addWidget(title);
    list->addSpacing(space::xs);
    _updated = new TextLabel(TextRole::bodySmall, QString(), column);
    _updated->setColorRole(privacyMutedInk);
    list->addWidget(_updated);
    list->addSpacing(space::m);
    list->addWidget(new PrivacyHeaderDivider(column));
    list->addSpacing(space::l);
    _html = new HtmlTextWidget(QString(), column);
    list->addWidget(_html);
    list->addStretch(1);
    auto *page = centredColumn(column, kMaxWidth, nullptr);
    page->setAutoFillBackground(false);
    _content->setWidget(page);
    _states->addWidget(_content);

    async::spawn(_store->init()); // marks the store busy before the first render
    rx::bindRender(this, "PrivacyPolicyScreen", [this] { _render(); });
}

PrivacyPolicyScreen::~PrivacyPolicyScreen()
{
    rx::unbindRender(this);
    async::spawn(_store->dispose());
}

PrivacyPolicyScreen::View PrivacyPolicyScreen::view() const
{
    if (_states->currentWidget() == _content)
        return View::policy;
    return _states->currentWidget() == _loading ? View::loading : View::error;
}

QString PrivacyPolicyScreen::lastUpdated(const PrivacyPolicy &policy)
{
    const QDate day = policy.publishedAt.value_or(policy.createdAt).toLocalTime().date();
    const VeltranaDateOnly date{day.year(), day.month(), day.day()};
    return QStringLiteral("Last updated ") + date.display(QLocale(intl::defaultLocale()));
}

QString PrivacyPolicyScreen::lastUpdatedText() const { return _shown ? _updated->text() : QString(); }

void PrivacyPolicyScreen::_render()
{
    const std::optional<PrivacyPolicy> &policy = _store->latestPrivacyPolicy.get();
    const bool busy = _store->busy.get();
    if (policy) {
        if (policy != _shown) {
            _shown = policy;
            _updated->setText(lastUpdated(*policy));
            _html->setSourceHtml(policy->content);
        }
        _states->setCurrentWidget(_content);
    } else {
        const bool none = _store->nonePublished.get();
        _errorTitle->setText(QString::fromLatin1(none ? kNoneTitle : kErrorTitle));
        _errorMessage->setText(QString::fromLatin1(none ? kNoneMessage : kErrorMessage));
        _states->setCurrentIndex(busy ? 0 : 1);
    }
}

void PrivacyPolicyScreen::_fetchAgain() { async::spawn(_store->fetchLatestPrivacyPolicy()); }

VELTRANA_ROUTE_PAGE(privacy, [](const PageState &, QWidget *) -> QWidget * { return new PrivacyPolicyScreen(); });

} // namespace veltrana
