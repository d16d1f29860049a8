# Tests of the platform part.
