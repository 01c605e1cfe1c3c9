/*
 * Builds the list in one pass, restarting the channel number at the first output: with 2 inputs
 * and 2 outputs, index 2 becomes output channel 0.
 */
#include "buffer_infos.h"

std::vector<ASIOBufferInfo> EveryChannel(long inputs, long outputs) {
    std::vector<ASIOBufferInfo> infos;
    infos.reserve(static_cast<std::size_t>(inputs + outputs));
    for (long i = 0; i < inputs + outputs; ++i) {
        ASIOBufferInfo info{};
        info.isInput = i < inputs ? ASIOTrue : ASIOFalse;
        info.channelNum = i < inputs ? i : i - inputs;
        infos.push_back(info);
    }
    return infos;
}
