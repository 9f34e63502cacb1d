// libApp.so is made of the objects of its layers (see CMakeLists.txt); this file only gives the
// library a source of its own.
