#include "platform/gtk/gtk_app.h"

#include <gtest/gtest.h>

TEST(GtkAppTest, Placeholder) {}
