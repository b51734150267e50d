// Gives the precompiled headers of the test programs a target to be built in.
