/*
 * Builds the shared batch record on the first call and keeps it until exit.
 */
#include "pipeline/batch_state.h"

BatchState& GetBatchState() {
    static BatchState state;
    return state;
}
