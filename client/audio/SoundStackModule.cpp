// The sound stack module's entry point: the one symbol the program looks up
// once it has loaded the module (SoundStackLoader).

#include "SoundStack.h"
#include "WavePlayer.h"
#include "WaveRecorder.h"

namespace {

class QtSoundStack final : public SoundStack {
public:
    std::unique_ptr<SoundOutput> newOutput(std::function<void()> finished) override
    {
        auto player = std::make_unique<WavePlayer>();
        QObject::connect(player.get(), &WavePlayer::finished, player.get(), std::move(finished));
        return player;
    }

    std::unique_ptr<SoundInput> newInput() override { return std::make_unique<WaveRecorder>(); }
};

} // namespace

extern "C" Q_DECL_EXPORT SoundStack* kestraSoundStack()
{
    // Lives as long as the program: the module is never unloaded.
    static QtSoundStack stack;
    return &stack;
}
