#include "shell/Processor.h"

namespace Quillon
{
// The analysis thread: sleeps until the audio thread posts work.
void Processor::run()
{
    while (! threadShouldExit())
    {
        wait (-1);
        if (threadShouldExit())
            return;
    }
}
} // namespace Quillon
