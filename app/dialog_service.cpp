/*
 * Shows GTK's file chooser or message box for a request of the page and answers through the
 * request's responder once the user closes it. Control enters at call, which either takes a queued
 * answer (automation) or opens a dialog and returns while that is still up. The request's state
 * then lives on the heap, owned by the dialog's response handler. Chosen paths, real or queued,
 * pass through finish, which admits them to the path scope before the page learns of them.
 */
#include "dialog_service.hpp"

#include <gtk/gtk.h>

#include <memory>

#include "host.hpp"

namespace fs = std::filesystem;

namespace brisel::app {

// The responder is moved into whichever branch opens a dialog, so nothing here may use it after
// that.
void DialogService::call(const std::string& key, const std::string& cmd, const Json& args,
                         dispatch::Responder respond) {
  if (cmd != "save" && cmd != "open" && cmd != "message") return respond(fail(dispatch::not_found_text(key)));
  // Arguments that are no object count as none given, so the lookups further down can rely on an
  // object.
  const Json a = args.is_object() ? args : Json::object();
  if (cmd == "message") {
    // Checked ahead of the automation branch, so a test build refuses a bad message request just
    // as a real dialog would.
    auto msg = text_arg(key, a, "message");
    if (!msg) return respond(fail(msg.error()));
  }
  if (host_.options().automation) {
    // WebDriver cannot drive native dialogs: the test queued the answer.
    Json answer = nullptr;
    // Answers are taken in the order they were queued, one per dialog, whatever its kind. With
    // nothing queued, a file dialog answers null, as if cancelled.
    if (!answers_.empty()) {
      answer = std::move(answers_.front());
      answers_.pop_front();
    } else if (cmd == "message") {
      answer = "Ok";
    }
    // {"folder": dir} for a save dialog: the user keeps the offered file name
    // and picks that folder, so a test sees which name the page offered.
    if (cmd == "save" && answer.is_object() && answer.contains("folder") && answer["folder"].is_string()) {
      const auto dp = a.find("defaultPath");
      const fs::path offered =
          dp != a.end() && dp->is_string() ? fs::path(dp->get<std::string>()).filename() : fs::path();
      // An offered "/x/a.pdf" and the folder "/tmp/t" give "/tmp/t/a.pdf"; the offered folder "/x"
      // is dropped.
      answer = (fs::path(answer["folder"].get<std::string>()) / offered).string();
    }
    // {"fail": text} stands for a dialog that could not be shown.
    if (answer.is_object() && answer.contains("fail") && answer["fail"].is_string()) {
      // Returns ahead of finish, so a failed dialog admits no path.
      return respond(fail(answer["fail"].get<std::string>()));
    }
    return respond(finish(cmd, a, std::move(answer)));
  }
  if (cmd == "message") return message_dialog(a, std::move(respond));
  file_dialog(cmd, a, std::move(respond));
}

// Admits what was chosen and hands the answer back unchanged. A save grants writing, an open
// grants reading, with the directory flag passed along for a chosen folder. The null of a
// cancelled dialog is no string and admits nothing.
Result<Json> DialogService::finish(const std::string& cmd, const Json& a, Json answer) {
  const bool directory = a.value("directory", false);
  auto admit = [&](const Json& p) {
    if (!p.is_string()) return;
    if (cmd == "save") {
      scope_.admit_write(p.get<std::string>());
    } else {
      scope_.admit_read(p.get<std::string>(), directory);
    }
  };
  // An open dialog with "multiple" answers an array, the other file dialogs a single path.
  if (answer.is_array()) {
    for (const auto& p : answer) admit(p);
  } else {
    admit(answer);
  }
  return answer;
}

void DialogService::file_dialog(const std::string& cmd, const Json& a, dispatch::Responder respond) {
  const bool save = cmd == "save";
  // Both flags are ignored for a save, which picks one file name.
  const bool directory = !save && a.value("directory", false);
  const bool multiple = !save && a.value("multiple", false);
  const std::string title = a.contains("title") && a["title"].is_string() ? a["title"].get<std::string>() : "";
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  // The two null labels leave GTK's default button texts. The reference returned here is ours and
  // is held until the response handler drops it.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), host_.window(), action, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  // A save sets folder and name apart, because the offered file need not exist yet:
  // "/home/u/a.pdf" opens "/home/u" with "a.pdf" in the name field. A bare "a.pdf" has no parent,
  // and the folder is left to GTK.
  if (auto dp = a.find("defaultPath"); dp != a.end() && dp->is_string()) {
    const fs::path p = dp->get<std::string>();
    if (save) {
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(fc, p.filename().c_str());
    } else if (fs::is_directory(p)) {
      gtk_file_chooser_set_current_folder(fc, p.c_str());
    } else {
      gtk_file_chooser_set_filename(fc, p.c_str());
    }
  }
  if (auto filters = a.find("filters"); filters != a.end() && filters->is_array()) {
    for (const auto& f : *filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
      for (const auto& ext : f.value("extensions", Json::array())) {
        // Extensions come without a dot: "pdf" becomes the pattern "*.pdf".
        if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
      }
      // The chooser takes over the new filter's floating reference, so there is nothing to release
      // here.
      gtk_file_chooser_add_filter(fc, filter);
    }
  }
  // What the response handler needs after file_dialog has returned. The arguments are copied since
  // the caller's object may be gone by then; self is a bare pointer, so the service must outlive
  // an open chooser.
  struct Pending {
    DialogService* self;
    std::string cmd;
    Json args;
    dispatch::Responder respond;
    bool multiple;
  };
  auto* pending = new Pending{this, cmd, a, std::move(respond), multiple};
  // A C callback can't capture, so the state travels as the data pointer; the unique_ptr takes it
  // back and frees it when the handler ends.
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     // Stays null for any response but accept, which is how the page sees a
                     // cancelled dialog.
                     Json answer = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       Json list = Json::array();
                       // GTK hands over both the list and its strings: each string is freed once
                       // copied, the list's nodes after the loop.
                       for (GSList* it = files; it; it = it->next) {
                         list.push_back(static_cast<char*>(it->data));
                         g_free(it->data);
                       }
                       g_slist_free(files);
                       // With "multiple" one chosen file still comes as an array of one; without
                       // it the path comes as a plain string.
                       if (p->multiple) {
                         answer = list;
                       } else if (!list.empty()) {
                         answer = list[0];
                       }
                     }
                     p->respond(p->self->finish(p->cmd, p->args, std::move(answer)));
                     g_object_unref(d);
                   }),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // Returns at once; the answer follows from the main loop.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Kinds and button sets not named here fall back to an info box with a single Ok.
void DialogService::message_dialog(const Json& a, dispatch::Responder respond) {
  const std::string kind = a.value("kind", std::string("info"));
  const std::string buttons = a.value("buttons", std::string("Ok"));
  const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                                                  : GTK_MESSAGE_INFO;
  const GtkButtonsType bt = buttons == "OkCancel" ? GTK_BUTTONS_OK_CANCEL
                            : buttons == "YesNo"  ? GTK_BUTTONS_YES_NO
                                                  : GTK_BUTTONS_OK;
  // The text is passed through "%s" so that a percent sign in it is printed and not read as a
  // format.
  GtkWidget* d = gtk_message_dialog_new(host_.window(), GTK_DIALOG_MODAL, type, bt, "%s",
                                        a.value("message", std::string()).c_str());
  if (auto t = a.find("title"); t != a.end() && t->is_string())
    gtk_window_set_title(GTK_WINDOW(d), t->get<std::string>().c_str());
  auto* pending = new dispatch::Responder(std::move(respond));
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint r, gpointer data) {
                     std::unique_ptr<dispatch::Responder> resp(static_cast<dispatch::Responder*>(data));
                     // Closing the box by Escape or its window button is none of the three named
                     // responses and so answers "Cancel", even when the box offers just Ok.
                     const char* label = r == GTK_RESPONSE_OK    ? "Ok"
                                         : r == GTK_RESPONSE_YES ? "Yes"
                                         : r == GTK_RESPONSE_NO  ? "No"
                                                                 : "Cancel";
                     (*resp)(Json(label));
                     // A response does not close a GtkDialog by itself; without this it would stay
                     // on screen.
                     gtk_widget_destroy(GTK_WIDGET(dlg));
                   }),
                   pending);
  gtk_widget_show(d);
}

}  // namespace brisel::app
