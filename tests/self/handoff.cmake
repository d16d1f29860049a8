# Tests of the handoff part.
