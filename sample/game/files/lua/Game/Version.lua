-- Which copy of the game scripts is running. The resource server holds a newer copy of
-- this file, so after the update it names the server's revision.
return {
  Revision = "as packaged with the application",
}
