/*
 * Checks how the platform service opens addresses and describes the device, and how the Linux
 * source gathers that description. The service is built on a fake opener and a fixed device
 * source, which the tests alter through shared pointers after construction. Launch failures go
 * through launchFailure, which checks the common message, code and source before handing the
 * exception back for closer checks. The Linux source is tested alone, with a file in a temporary
 * directory as its model name.
 */
#include "app/core/errors/veltrana_exception.h"
#include "app/core/services/platform_service.h"

#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace veltrana {
namespace {

using test::await;

// Stands in for the desktop's URL opener.
class FakeOpener final : public UrlOpener
{
public:
    enum class Outcome { opened, nothingOpened, throws };
    Outcome outcome = Outcome::opened;
    QList<QUrl> asked;

    bool openExternal(const QUrl &url) override
    {
        // Recorded before the outcome is applied, so even a throwing call counts as having asked
        // the system.
        asked << url;
        if (outcome == Outcome::throws)
            throw std::runtime_error("desktop portal failed");
        return outcome == Outcome::opened;
    }
};

class FixedDeviceSource final : public DeviceInfoSource
{
public:
    DeviceDescription description;
    QCoro::Task<DeviceDescription> describe() override { co_return description; }
};

// The service is declared last because its initializer reads the three members above it, and
// members are initialized in declaration order.
struct PlatformFixture
{
    std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
    std::shared_ptr<FixedDeviceSource> device = std::make_shared<FixedDeviceSource>();
    test::LogCapture log;
    PlatformService service{opener, device, log.logger};
};

// The exception that launch raised, checked for the fields every failure carries.
VeltranaException launchFailure(PlatformService &service, const QUrl &url)
{
    try {
        await(service.launch(url));
    } catch (const VeltranaException &e) {
        EXPECT_EQ(e.message(), "Unable to launch");
        EXPECT_EQ(e.code(), "launcher_launch_failed");
        EXPECT_NE(e.source().error(), nullptr);
        return e;
    }
    // Reached only when launch returned normally. ADD_FAILURE does not leave the function, so a
    // dummy exception is returned and the calling test goes on.
    ADD_FAILURE() << "launch did not fail for " << url.toString().toStdString();
    return VeltranaException("none");
}

TEST(PlatformServiceTest, LaunchOpensWebAndMailAddresses)
{
    PlatformFixture f;
    // The upper-case scheme shows that matching does not depend on case: QUrl lower-cases the
    // scheme while parsing.
    const QList<QUrl> allowed = {QUrl("https://example.com/a?b=1"), QUrl("HTTP://example.com"),
                                 QUrl("mailto:team@example.com")};
    for (const QUrl &url : allowed)
        await(f.service.launch(url));
    EXPECT_EQ(f.opener->asked, allowed);
}

TEST(PlatformServiceTest, LaunchRefusesOtherSchemesWithoutAskingTheSystem)
{
    PlatformFixture f;
    const char *refused[] = {"file:///etc/passwd", "veltrana-internal://open", "javascript:alert(1)",
                             "smb://server/share", "https://", "mailto:", "not a url at all", ""};
    for (const char *text : refused) {
        SCOPED_TRACE(text);
        launchFailure(f.service, QUrl(QString::fromUtf8(text)));
    }
    // Checked once after the loop: a single address passed on to the opener would leave an entry
    // here.
    EXPECT_TRUE(f.opener->asked.isEmpty());
}

TEST(PlatformServiceTest, OpenerFailuresBecomeLaunchErrorsWithTheirSource)
{
    PlatformFixture f;
    f.opener->outcome = FakeOpener::Outcome::throws;
    auto thrown = launchFailure(f.service, QUrl("https://example.com"));
    EXPECT_EQ(thrown.source().toString(), "desktop portal failed");

    // An opener that returns false throws nothing, so the service has to supply the source error
    // itself.
    f.opener->outcome = FakeOpener::Outcome::nothingOpened;
    auto nothing = launchFailure(f.service, QUrl("https://example.com"));
    EXPECT_EQ(nothing.source().toString(), "No application opened the address");
}

TEST(PlatformServiceTest, DeviceInfoNamesTheModelAndPlatformWithRawValuesAsText)
{
    PlatformFixture f;
    f.device->description.model = QStringLiteral("ThinkPad X1");
    f.device->description.raw = {{"model", QStringLiteral("ThinkPad X1")}, {"cores", 8}, {"docked", true}};
    const VeltranaDeviceInfo info = await(f.service.getDeviceInfo());
    EXPECT_EQ(info.deviceId, "ThinkPad X1");
    EXPECT_EQ(info.platformType, "Linux");
    // Each raw value arrives as text, so the number 8 becomes "8" and the boolean true becomes
    // "true".
    EXPECT_EQ(info.raw, (records::OrderedMap<QString, QString>{
                            {"cores", "8"}, {"docked", "true"}, {"model", "ThinkPad X1"}}));
    EXPECT_EQ(records::toJson(info),
              backend::Value(backend::Map{{"deviceId", "ThinkPad X1"},
                                          {"platformType", "Linux"},
                                          {"raw", backend::Map{{"cores", "8"}, {"docked", "true"}, {"model", "ThinkPad X1"}}}}));

    // Clearing the description leaves the model empty, which the service replaces with "unknown".
    f.device->description = {};
    EXPECT_EQ(await(f.service.getDeviceInfo()).deviceId, "unknown");
}

TEST(LinuxDeviceInfoSourceTest, ReportsModelOperatingSystemAndArchitectureOnly)
{
    QTemporaryDir dir;
    const QString productName = dir.filePath("product_name");
    {
        // The inner scope closes the file, so its content is flushed to disk before the source
        // reads it. The surrounding blanks and the newline must be trimmed from the model.
        QFile file(productName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("  Precision 5570 \n");
    }
    LinuxDeviceInfoSource source(productName);
    const DeviceDescription description = await(source.describe());
    EXPECT_EQ(description.model, "Precision 5570");
    // Comparing the whole key list also fails when an additional detail about the machine is
    // reported.
    EXPECT_EQ(description.raw.keys(),
              (QStringList{"architecture", "model", "operatingSystem", "operatingSystemVersion"}));
    EXPECT_EQ(description.raw.value("architecture").toString(), QSysInfo::currentCpuArchitecture());

    // A file that cannot be read gives an empty model and not an exception.
    LinuxDeviceInfoSource unreadable(dir.filePath("missing"));
    EXPECT_TRUE(await(unreadable.describe()).model.isEmpty());
}

} // namespace
} // namespace veltrana
