/*
 * Runs a render function as an autorun owned by a hidden child QObject, so Qt's parent-child
 * deletion ends the reaction together with the bound object.
 */
#include "lib/rx/qt/bind_render.h"

#include "lib/rx/reaction.h"

namespace veltrana::rx {

namespace {

// Holds one binding's reaction as a child of the bound object.
class RenderBinding final : public QObject
{
public:
    RenderBinding(QObject *owner, std::string name, std::function<void()> render) : QObject(owner)
    {
        setObjectName(QStringLiteral("veltrana.rx.render"));
        _disposer = autorun(std::move(name), std::move(render));
    }

    void stop() { _disposer.dispose(); }

private:
    Disposer _disposer;
};

} // namespace

void bindRender(QObject *owner, std::string name, std::function<void()> render)
{
    Q_ASSERT(owner);
    new RenderBinding(owner, std::move(name), std::move(render));
}

void unbindRender(QObject *owner)
{
    // A copy of the list, because deleting a binding takes it out of the owner's own child list
    // during the loop.
    const auto children = owner->children();
    for (auto *child : children) {
        if (auto *binding = dynamic_cast<RenderBinding *>(child)) {
            binding->stop();
            delete binding;
        }
    }
}

} // namespace veltrana::rx
