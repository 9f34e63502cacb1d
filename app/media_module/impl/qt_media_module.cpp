// The media module's one exported function and the module it answers: sounds on
// QSoundEffect, playback and PDF pages (qt_media_playback.h, qt_pdf_pages.h) and phone
// numbers on libphonenumber. Everything else in this library stays hidden.

#include "qt_media_playback.h"
#include "qt_pdf_pages.h"

#include "app/media_module/media_module.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <set>
#include <string>

namespace veltrana::media {

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

// A QSoundEffect playing once; it is deleted from the event loop after it stops.
class QtPlayingSound final : public PlayingSound
{
public:
    // Starts the sound and reports its end through ended, whether it played out or failed to load.
    QtPlayingSound(const QUrl &source, double volume, std::function<void()> ended) : _effect(new QSoundEffect())
    {
        _effect->setSource(source);
        _effect->setLoopCount(1);
        _effect->setVolume(float(volume));
        // Both connections below hold a copy of this lambda. Disconnecting first removes them
        // both, so ended runs at most once. No member may be touched after ended().
        auto end = [this, ended = std::move(ended)] {
            QObject::disconnect(_effect, nullptr, nullptr, nullptr);
            if (ended)
                ended(); // may destroy this object
        };
        // Not playing counts as the end only when loading is over; while the status is Loading the
        // sound has yet to start.
        QObject::connect(_effect, &QSoundEffect::playingChanged, _effect, [this, end] {
            if (!_effect->isPlaying() && _effect->status() != QSoundEffect::Loading)
                end();
        });
        // A source that cannot be loaded may never start playing, so the error status has to end
        // the sound as well.
        QObject::connect(_effect, &QSoundEffect::statusChanged, _effect, [this, end] {
            if (_effect->status() == QSoundEffect::Error)
                end();
        });
        _effect->play(); // plays as soon as the sound is loaded
    }

    // Destroying the object early silences the sound without calling ended: the connections go
    // first because stop() can emit playingChanged. deleteLater() is needed instead of delete, as
    // ended may destroy this object while _effect is still emitting a signal.
    ~QtPlayingSound() override
    {
        QObject::disconnect(_effect, nullptr, nullptr, nullptr);
        _effect->stop();
        _effect->deleteLater();
    }

    void setVolume(double volume) override { _effect->setVolume(float(volume)); }

private:
    // Owned by this object but without a parent, so only the destructor releases it.
    QSoundEffect *_effect;
};

// Names the error for PhoneNumberParse::errorName. Two names differ from their enumerators:
// INVALID_COUNTRY_CODE_ERROR loses its suffix and TOO_LONG_NSN becomes "TOO_LONG".
QString phoneParseErrorName(PhoneNumberUtil::ErrorType error)
{
    switch (error) {
    case PhoneNumberUtil::INVALID_COUNTRY_CODE_ERROR: return QStringLiteral("INVALID_COUNTRY_CODE");
    case PhoneNumberUtil::NOT_A_NUMBER: return QStringLiteral("NOT_A_NUMBER");
    case PhoneNumberUtil::TOO_SHORT_AFTER_IDD: return QStringLiteral("TOO_SHORT_AFTER_IDD");
    case PhoneNumberUtil::TOO_SHORT_NSN: return QStringLiteral("TOO_SHORT_NSN");
    case PhoneNumberUtil::TOO_LONG_NSN: return QStringLiteral("TOO_LONG");
    default: return QStringLiteral("PARSE_ERROR");
    }
}

class QtMediaModule final : public MediaModule
{
public:
    bool hasAudioOutput() override { return !QMediaDevices::defaultAudioOutput().isNull(); }

    std::unique_ptr<PlayingSound> playSound(const QUrl &source, double volume, std::function<void()> ended) override
    {
        return std::make_unique<QtPlayingSound>(source, volume, std::move(ended));
    }

    std::unique_ptr<MediaPlayback> makePlayback(bool withVideo) override
    {
        return std::make_unique<QtMediaPlayback>(withVideo);
    }

    std::unique_ptr<PdfDocument> makePdfDocument() override { return std::make_unique<QtPdfPages>(); }

    PhoneNumberParse parsePhoneNumber(const QString &text) override
    {
        const PhoneNumberUtil &util = *PhoneNumberUtil::GetInstance();
        PhoneNumber parsed;
        // "ZZ" is libphonenumber's unknown region, so there is no default country: the text must
        // carry its calling code after a "+". A national number without one gives
        // INVALID_COUNTRY_CODE.
        const auto error = util.Parse(text.toStdString(), "ZZ", &parsed);
        PhoneNumberParse result;
        if (error != PhoneNumberUtil::NO_PARSING_ERROR) {
            result.errorName = phoneParseErrorName(error);
            return result;
        }
        std::string region;
        // A number can parse without being valid; the library answers "ZZ" when no region fits it.
        util.GetRegionCodeForNumber(parsed, &region);
        std::string national;
        // Taken as text because leading zeros can belong to the number, and the integer
        // national_number() would lose them.
        util.GetNationalSignificantNumber(parsed, &national);
        result.parsed = true;
        result.callingCode = parsed.country_code();
        result.region = QString::fromStdString(region);
        result.nationalNumber = QString::fromStdString(national);
        return result;
    }

    QStringList phoneNumberRegions() override
    {
        // The set is ordered, so the list comes out sorted by region code.
        std::set<std::string> regions;
        PhoneNumberUtil::GetInstance()->GetSupportedRegions(&regions);
        QStringList out;
        for (const std::string &region : regions)
            out << QString::fromStdString(region);
        return out;
    }

    int callingCodeForRegion(const QString &region) override
    {
        // The library answers 0 for a region it does not know.
        return PhoneNumberUtil::GetInstance()->GetCountryCodeForRegion(region.toStdString());
    }
};

} // namespace

} // namespace veltrana::media

// C linkage keeps the name unmangled, so the function can be resolved by name from the loaded
// library. The version is compared before a module is handed out, since both sides must agree on
// the interface. Each matching call answers the same static module, which the caller must not
// delete.
extern "C" Q_DECL_EXPORT veltrana::media::MediaModule *veltranaMediaModule(int apiVersion)
{
    if (apiVersion != veltrana::media::kMediaModuleApiVersion)
        return nullptr;
    static veltrana::media::QtMediaModule module;
    return &module;
}
