// Nothing of its own: the targets built from this file make the precompiled headers the tests share.
