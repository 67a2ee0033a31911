// The target that holds the precompiled Qt headers has no code of its own.
