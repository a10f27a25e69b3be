-- Which copy of the game scripts is running. This is the resource server's copy: seeing it
-- means the update replaced the packaged file.
return {
  Revision = "updated from the resource server",
}
