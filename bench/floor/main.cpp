// The floor program: the launcher page in one window, until it is closed.
#include "floor.h"

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  murk::floor::Floor floor(murk::floor::parse_options(argc, argv));
  GtkWidget *window = gtk_widget_get_toplevel(GTK_WIDGET(floor.open_launcher()));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  return 0;
}
