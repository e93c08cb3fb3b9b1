use std::collections::HashMap;

pub const LIMIT: usize = 64;

#[derive(Debug, Default)]
pub struct Registry {
    names: HashMap<String, u32>,
}

impl Registry {
    pub fn insert(&mut self, name: &str, id: u32) {
        self.names.insert(name.to_owned(), id);
    }

    pub fn get(&self, name: &str) -> Option<u32> {
        self.names.get(name).copied()
    }
}

mod tests {
    fn helper() {}
}
